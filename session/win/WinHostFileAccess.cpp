// The host's files on Windows: the engine's Win32 file layer and the folder helpers, every
// path through Utf8ToPath.
#include "core/win/FileSystem.h"
#include "session/HostFileAccess.h"

namespace torvix {
namespace {

class WinHostFileAccess final : public IHostFileAccess {
 public:
  ITransferFileSystem& TransferFiles() override { return SystemFileSystem(); }

  TransferResult ListDirectory(const std::string& folder, std::vector<PathStruct>& entries) override {
    return torvix::ListDirectory(entries, folder);
  }

  void ListDrives(std::vector<PathStruct>& drives) override { torvix::ListDrives(drives); }

  bool GetKnownFolderPath(uint8_t kind, std::string& path) override { return torvix::GetKnownFolderPath(kind, path); }

  TransferResult CreateFolder(const std::string& path) override { return CreateDirectories(false, path); }
};

}  // namespace

IHostFileAccess& SystemHostFileAccess() {
  static WinHostFileAccess files;
  return files;
}

}  // namespace torvix
