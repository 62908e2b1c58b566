// The host's files on the build host, for the native tests: the engine's stand-in file layer,
// listings with the system's directory reading ("\" stands for "/"), one drive (the root
// "/"), and the known folders below $HOME as a Windows profile has them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "session/HostFileAccess.h"

namespace torvix {
namespace {

// Seconds from 1601-01-01 (FILETIME's start) to 1970-01-01.
constexpr uint64_t kEpochOffsetSeconds = 11644473600;

uint64_t FileTimeTicks(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return (static_cast<uint64_t>(time.tv_sec) + kEpochOffsetSeconds) * 10000000 +
         static_cast<uint64_t>(time.tv_nsec) / 100;
}

TransferResult FromErrno(int error) {
  if (error == ENOTDIR) return TransferResult::kNotFound;  // as Windows says "path not found"
  return MapFileErrorCode(std::error_code(error, std::generic_category()));
}

class PosixHostFileAccess final : public IHostFileAccess {
 public:
  ITransferFileSystem& TransferFiles() override { return SystemFileSystem(); }

  TransferResult ListDirectory(const std::string& folder, std::vector<PathStruct>& entries) override {
    entries.clear();
    if (folder.empty()) return TransferResult::kNotFound;
    std::string host = folder;
    std::replace(host.begin(), host.end(), '\\', '/');
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) return FromErrno(errno);
    if (host.back() != '/') host.push_back('/');
    TransferResult result = TransferResult::kSuccess;
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir);
      if (found == nullptr) {
        if (errno != 0) result = FromErrno(errno);
        break;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      PathStruct& entry = entries.emplace_back();
      entry.name = name;
      // Links followed, as Windows lists a folder link as a folder; a broken one as a file.
      struct stat st {};
      const std::string path = host + entry.name;
      if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;
      entry.type = S_ISDIR(st.st_mode) ? path_type::kFolder : path_type::kFile;
      entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
      entry.time = FileTimeTicks(st.st_mtim);
    }
    ::closedir(dir);
    if (result != TransferResult::kSuccess) entries.clear();
    return result;
  }

  void ListDrives(std::vector<PathStruct>& drives) override {
    PathStruct root;
    root.name = std::string(1, '/');
    root.type = path_type::kFixedDrive;
    drives.assign(1, std::move(root));
  }

  bool GetKnownFolderPath(uint8_t kind, std::string& path) override {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == 0) return false;
    switch (kind) {
      case 2: path = std::string(home) + "/Downloads"; return true;
      case 3: path = home; return true;
      case 4: path = std::string(home) + "/Desktop"; return true;
      case 5: path = std::string(home) + "/Documents"; return true;
      default: return false;
    }
  }

  TransferResult CreateFolder(const std::string& path) override {
    return SystemFileSystem().CreateDirectories(false, path);
  }
};

}  // namespace

IHostFileAccess& SystemHostFileAccess() {
  static PosixHostFileAccess files;
  return files;
}

}  // namespace torvix
