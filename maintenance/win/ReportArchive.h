// The problem report's zip archive: which files go in, where it is made, how it is written.
//
// Entries, in this order: the user's log "torvix.log", the machine-wide "torvix-service.log"
// (each only when it is there), then every regular file of the user's "debug\dumps" folder in
// the order the folder listing gives them (folders inside are passed over). Each entry is
// named by the file's name without its folder, has an empty date and file information and
// is deflated at the default level. A file is packed as it is when it is read: one that
// shrinks or grows meanwhile (a log being trimmed) is no failure.
//
// The archive is "Torvix-Report-<n>.zip" in the temporary folder, n a number of 0 to 32767 in
// lower-case hexadecimal; it is created exclusively, so two reports never share a file (a
// name in use draws another number). Any thread; paths are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "codec/MotionSearch.h"

namespace torvix {

// Where the report finds what it packs. Empty paths are left out.
struct ReportSources {
  std::string userLog;     // "debug\torvix.log" in the user's data folder
  std::string serviceLog;  // "debug\torvix-service.log" in the machine-wide data folder
  std::string dumpFolder;  // "debug\dumps" in the user's data folder
};
// The program's own folders (GetAppDataFilePath); a path that cannot be built stays empty.
ReportSources ProgramReportSources();

struct ReportFiles {
  std::vector<std::string> files;  // in archive order; the dumps at the end
  size_t dumpCount = 0;            // how many of them are dumps
};
// The logs that exist and the regular files of the dump folder (none when it cannot be listed).
ReportFiles CollectReportFiles(const ReportSources& sources);

// Makes a new empty archive file in `folder` (ending in "\"), drawing its number from
// `random`; false when none could be made. `name` is the file name, `path` the whole path.
bool CreateReportArchiveFile(const std::string& folder, SimpleRandom& random, std::string& path, std::string& name);

// Writes `files` into a new zip archive at `path` (an existing file is replaced). False when
// the archive cannot be made or closed, or a file cannot be read or packed; the other files
// are packed all the same.
bool WriteReportArchive(const std::vector<std::string>& files, const std::string& path);

// Deletes every regular file of the folder (folders inside stay).
void DeleteRegularFiles(const std::string& folder);

}  // namespace torvix
