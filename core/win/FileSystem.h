// File-system helpers shared by the application folders, the installer, the file explorer,
// the host's folder requests and the file transfer. Paths are UTF-8 with "\" (or "/")
// between their parts; every call goes to the system through Utf8ToPath, so neither the
// length limit of plain Win32 paths nor its trailing-dot and device-name rewriting applies.
// An empty path names nothing: the helpers answer kNotFound for it.
//
// Every helper returns a TransferResult and never raises; none keeps state, so any thread
// may call them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/PathStruct.h"
#include "core/TransferResult.h"
#include "core/win/WinHandle.h"

namespace torvix {

// Maps the calling thread's last Windows error.
TransferResult MapLastError();

// The path for the system: "/" becomes "\", a bare drive name ("C:") its root, the path
// is made absolute (GetFullPathNameW: "..", "." and the current folder resolved) and gets
// the extended prefix "\\?\" ("\\?\UNC\" for a share). Paths already in the extended or
// the device form are passed on as they are; "" stays "".
std::wstring Utf8ToPath(const std::string& path);

// Creates a folder with all missing parents. When the path already exists (or cannot be
// examined) nothing is created and the result is kAlreadyExists. With cutToParent the part
// from the last "\" on is dropped first, so a file path creates its folder. Only the root
// of the path (drive or share) is never created.
TransferResult CreateDirectories(bool cutToParent, const std::string& path);

// Removes a file or an empty folder (a folder link: the link); a path that does not exist
// counts as removed.
TransferResult RemovePath(const std::string& path);

// The path's status with links followed: whether it is a folder and its size in bytes
// (0 for a folder). kNotFound when it does not exist.
TransferResult QueryFileStatus(const std::string& path, bool& folder, uint64_t& size);
TransferResult QueryIsDirectory(const std::string& path, bool& folder);
TransferResult QueryFileSize(const std::string& path, uint64_t& size);

// One entry of a directory search, as the system reports it (links not followed).
struct FoundEntry {
  std::string name;  // UTF-8
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_*
  uint64_t size = 0;
  uint64_t time = 0;  // last write, FILETIME ticks
};

// The entries of one folder in the system's order, "." and ".." passed over. A search that
// cannot be started, and an entry that cannot be read, is a failure, never a quiet end:
// a folder that cannot be listed must not pass for an empty one. Only "not found" for the
// pattern itself (an empty drive root answers so) means a folder without entries.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  TransferResult Open(const std::string& folder);
  // kSuccess and end false: `entry` is the next entry; kSuccess and end true: there are no
  // more; anything else: reading the folder failed.
  TransferResult Next(FoundEntry& entry, bool& end);

 private:
  UniqueFindHandle find_;
  WIN32_FIND_DATAW data_{};
  bool pending_ = false;  // data_ holds an entry not handed out yet
};

// The folder's entries: name, type kFolder when the entry is a folder (a folder link
// included) else kFile, size (0 for folders), last write time. On failure the list is empty.
TransferResult ListDirectory(std::vector<PathStruct>& entries, const std::string& folder);

// The drives of the machine: "C:" (two bytes), size and time 0, type by the drive's kind
// (removable, network, CD-ROM, any other as fixed).
void ListDrives(std::vector<PathStruct>& drives);

// Known folders by the kind a folder request names: 2 Downloads, 3 the user profile,
// 4 Desktop, 5 Documents; false for any other kind or when the shell cannot name it. The
// folder is that of the user of the active console session (KnownFolderOfConsoleUser).
bool GetKnownFolderPath(int kind, std::string& path);

// A known folder of the user of the first active console session, through that user's token
// when this process may take it (the service can), else of the user this process runs as.
bool KnownFolderOfConsoleUser(const GUID& id, DWORD flags, std::wstring& folder);

}  // namespace torvix
