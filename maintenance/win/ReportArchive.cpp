/*
 * Gathers the logs and crash dumps of a problem report and packs them into one zip archive through
 * minizip. ProgramReportSources builds the paths, CollectReportFiles turns them into a list of
 * files that exist, CreateReportArchiveFile reserves a name by leaving an empty file there, and
 * WriteReportArchive replaces that file with the real archive. Nothing is remembered between these
 * calls, so the caller carries the results from one to the next. DeleteRegularFiles stands apart
 * and empties a folder of its files.
 */
#include "maintenance/win/ReportArchive.h"

#include <windows.h>

// zip.h first: iowin32.h uses its declarations without including it.
#include <minizip/zip.h>
// clang-format off
#include <minizip/iowin32.h>
// clang-format on

#include <cstdio>

#include "core/PathStruct.h"
#include "core/win/AppFolders.h"
#include "core/win/FileSystem.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

constexpr int kArchiveNameAttempts = 256;
// 1 << 20 is 1048576 bytes: a large dump passes through in pieces of this size instead of being
// held in memory whole.
constexpr DWORD kReadPiece = 1 << 20;

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWideString(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string WithBackslash(std::string folder) {
  // An empty folder stays empty, since a lone backslash would mean the root of the current drive.
  // "C:\Temp" becomes "C:\Temp\"; a path that already ends in either slash is unchanged.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
  return folder;
}

std::string EntryName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ZipArchive {
 public:
  explicit ZipArchive(const std::string& path) {
    zlib_filefunc64_def functions{};
    // With the wide-character functions minizip takes the path as UTF-16, so names outside the
    // ANSI code page work.
    fill_win32_filefunc64W(&functions);
    const std::wstring wide = Utf8ToWideString(path);
    zip_ = zipOpen2_64(wide.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
  }
  ~ZipArchive() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool Opened() const { return zip_ != nullptr; }
  // Streams the file into an entry of its own; false when it cannot be read or written whole.
  bool Add(const std::string& file) {
    // Sharing for writing and deletion lets a log be read while another process still has it open.
    UniqueHandle source(::CreateFileW(Utf8ToWideString(file).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source) return false;
    const zip_fileinfo info{};  // no date, no attributes
    if (zipOpenNewFileInZip(zip_, EntryName(file).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK) {
      return false;
    }
    bool ok = true;
    std::vector<char> piece(kReadPiece);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(source.Get(), piece.data(), kReadPiece, &got, nullptr)) {
        ok = false;
        break;
      }
      // A successful read of zero bytes is the end of the file; its size is not asked beforehand.
      if (got == 0) break;
      if (zipWriteInFileInZip(zip_, piece.data(), got) != ZIP_OK) {
        ok = false;
        break;
      }
    }
    // The entry is closed after a failed read too. What was packed so far stays in the archive,
    // and only the result tells of the failure.
    if (zipCloseFileInZip(zip_) != ZIP_OK) ok = false;
    return ok;
  }
  bool Close() {
    const bool closed = zipClose(zip_, nullptr) == ZIP_OK;
    // Cleared whatever the result, so that the destructor does not close the same archive twice.
    zip_ = nullptr;
    return closed;
  }

 private:
  zipFile zip_ = nullptr;
};

}  // namespace

ReportSources ProgramReportSources() {
  ReportSources sources;
  if (!GetAppDataFilePath(sources.userLog, false, "debug\\torvix.log")) sources.userLog.clear();
  if (!GetAppDataFilePath(sources.serviceLog, true, "debug\\torvix-service.log")) sources.serviceLog.clear();
  if (!GetAppDataFilePath(sources.dumpFolder, false, "debug\\dumps")) sources.dumpFolder.clear();
  return sources;
}

ReportFiles CollectReportFiles(const ReportSources& sources) {
  ReportFiles result;
  for (const std::string* log : {&sources.userLog, &sources.serviceLog}) {
    if (!log->empty() && FileExists(*log)) result.files.push_back(*log);
  }
  if (sources.dumpFolder.empty()) return result;
  std::vector<PathStruct> entries;
  if (ListDirectory(entries, sources.dumpFolder) != TransferResult::kSuccess) return result;
  const std::string folder = WithBackslash(sources.dumpFolder);
  for (const PathStruct& entry : entries) {
    if (entry.type != path_type::kFile) continue;
    result.files.push_back(folder + entry.name);
    ++result.dumpCount;
  }
  return result;
}

bool CreateReportArchiveFile(const std::string& folder, SimpleRandom& random, std::string& path, std::string& name) {
  for (int attempt = 0; attempt < kArchiveNameAttempts; ++attempt) {
    char text[32];
    // A draw of 255 gives "Torvix-Report-ff.zip". Even eight hexadecimal digits need only 14 + 8 +
    // 4 characters and the terminator, 27 of the 32.
    std::snprintf(text, sizeof text, "Torvix-Report-%x.zip", static_cast<unsigned>(random.Next()));
    const std::string candidate = WithBackslash(folder) + text;
    // CREATE_NEW fails on an existing name, which makes test and creation one step. The handle
    // closes at the end of the pass and the empty file keeps the name taken.
    UniqueHandle file(::CreateFileW(Utf8ToWideString(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      path = candidate;
      name = text;
      return true;
    }
    // Only a taken name is worth another draw; a missing folder or refused access would fail
    // again.
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool WriteReportArchive(const std::vector<std::string>& files, const std::string& path) {
  ZipArchive archive(path);
  if (!archive.Opened()) return false;
  bool ok = true;
  for (const std::string& file : files) {
    if (!archive.Add(file)) ok = false;
  }
  // Close stands first because it must run even when a file failed: && would skip it after a false
  // left side.
  return archive.Close() && ok;
}

void DeleteRegularFiles(const std::string& folder) {
  std::vector<PathStruct> entries;
  if (folder.empty() || ListDirectory(entries, folder) != TransferResult::kSuccess) return;
  const std::string prefix = WithBackslash(folder);
  for (const PathStruct& entry : entries) {
    if (entry.type == path_type::kFile) RemovePath(prefix + entry.name);
  }
}

}  // namespace torvix
