// The transfer engine's files on Windows: every path goes through Utf8ToPath.
#include <windows.h>

#include "core/win/FileSystem.h"
#include "core/win/WinHandle.h"
#include "session/TransferFileSystem.h"

namespace torvix {
namespace {

// Holds the handle in a UniqueHandle, so the file closes with the object.
class WinOpenFile final : public IOpenFile {
 public:
  explicit WinOpenFile(UniqueHandle file) : file_(std::move(file)) {}

  // Makes a single ReadFile call. At the end of the file it succeeds with zero bytes, so success
  // with done at 0 is the end mark. MapLastError has to follow the failed call directly, before
  // another API call can replace the thread's error code.
  TransferResult Read(uint8_t* buffer, size_t count, size_t& done) override {
    DWORD read = 0;
    const BOOL ok = ::ReadFile(file_.Get(), buffer, static_cast<DWORD>(count), &read, nullptr);
    done = read;
    return ok ? TransferResult::kSuccess : MapLastError();
  }

  TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) override {
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file_.Get(), bytes, static_cast<DWORD>(count), &written, nullptr);
    done = written;
    return ok ? TransferResult::kSuccess : MapLastError();
  }

 private:
  UniqueHandle file_;
};

// Open must succeed before Next is called; OpenSearch keeps that order. One FoundEntry is reused
// for the whole listing, and its name is moved out to the caller each time.
class WinFolderSearch final : public IFolderSearch {
 public:
  TransferResult Open(const std::string& folder) { return search_.Open(folder); }

  TransferResult Next(std::string& name, uint32_t& attributes, bool& end) override {
    const TransferResult result = search_.Next(entry_, end);
    // At the end or on a failure the caller's name and attributes stay as they were, so end and
    // the result must be checked before using them.
    if (result == TransferResult::kSuccess && !end) {
      name = std::move(entry_.name);
      attributes = entry_.attributes;
    }
    return result;
  }

 private:
  DirectorySearch search_;
  FoundEntry entry_;
};

class WinTransferFileSystem final : public ITransferFileSystem {
 public:
  TransferResult QueryStatus(const std::string& path, TransferFileStatus& status) override {
    return QueryFileStatus(path, status.folder, status.size);
  }

  TransferResult OpenForReading(const std::string& path, std::unique_ptr<IOpenFile>& file) override {
    return Open(path, GENERIC_READ, OPEN_EXISTING, file);
  }

  TransferResult CreateForWriting(const std::string& path, CreateMode mode, std::unique_ptr<IOpenFile>& file) override {
    // CREATE_NEW fails if the file exists, whereas CREATE_ALWAYS replaces its content.
    return Open(path, GENERIC_WRITE, mode == CreateMode::kNew ? CREATE_NEW : CREATE_ALWAYS, file);
  }

  TransferResult OpenSearch(const std::string& folder, std::unique_ptr<IFolderSearch>& search) override {
    auto opened = std::make_unique<WinFolderSearch>();
    const TransferResult result = opened->Open(folder);
    // The caller's pointer changes only on success; a search that failed to open is destroyed
    // here.
    if (result == TransferResult::kSuccess) search = std::move(opened);
    return result;
  }

  TransferResult CreateDirectories(bool cutToParent, const std::string& path) override {
    return torvix::CreateDirectories(cutToParent, path);
  }

 private:
  static TransferResult Open(const std::string& path, DWORD access, DWORD disposition,
                             std::unique_ptr<IOpenFile>& file) {
    if (path.empty()) return TransferResult::kNotFound;
    // While the handle is open, others may open the file for reading but not for writing or
    // deleting. The open itself fails if someone already holds the file with write access.
    UniqueHandle handle(::CreateFileW(Utf8ToPath(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return MapLastError();
    file = std::make_unique<WinOpenFile>(std::move(handle));
    return TransferResult::kSuccess;
  }
};

}  // namespace

ITransferFileSystem& SystemFileSystem() {
  static WinTransferFileSystem files;
  return files;
}

}  // namespace torvix
