// The transfer engine's files on the build host, for the native tests and the benchmark:
// "\" stands for "/", errno goes through MapFileErrorCode, and a symbolic link is listed
// as a reparse point (with the folder attribute when it leads to a folder), as Windows lists
// links and junctions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "session/TransferFileSystem.h"

namespace torvix {
namespace {

TransferResult FromErrno(int error) { return MapFileErrorCode(std::error_code(error, std::generic_category())); }

std::string HostPath(const std::string& path) {
  std::string host = path;
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

// A path below a file is as absent as a missing one (Windows says "path not found").
bool IsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// Owns the descriptor from construction and closes it on destruction. Copying is deleted because a
// second owner would close the same number again, by then perhaps in use for another file.
class PosixOpenFile final : public IOpenFile {
 public:
  explicit PosixOpenFile(int fd) : fd_(fd) {}
  ~PosixOpenFile() override { ::close(fd_); }
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  // Repeats the system call until the buffer is full or the file ends, since one read may deliver
  // less than asked. With 40 bytes left and a count of 100 it succeeds with done at 40, and the
  // next call succeeds with done at 0, which marks the end. After an error, done still counts the
  // bytes already read.
  TransferResult Read(uint8_t* buffer, size_t count, size_t& done) override {
    done = 0;
    while (done < count) {
      const ssize_t n = ::read(fd_, buffer + done, count - done);
      // A signal that interrupts the call before any byte moved is no failure, so the same range
      // is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return TransferResult::kSuccess;
  }

  // Continues after a partial write from the first byte not yet taken: if 600 of 1000 bytes are
  // accepted, the next call offers the remaining 400. On an error done tells how much reached the
  // file before it.
  TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) override {
    done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, bytes + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromErrno(errno);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return TransferResult::kSuccess;
  }

 private:
  int fd_;
};

// Owns the open directory stream and keeps the folder's path beside it, because an entry carries
// only its bare name while stat and lstat need a full path.
class PosixFolderSearch final : public IFolderSearch {
 public:
  PosixFolderSearch(DIR* dir, std::string path) : dir_(dir), path_(std::move(path)) {}
  ~PosixFolderSearch() override { ::closedir(dir_); }
  PosixFolderSearch(const PosixFolderSearch&) = delete;
  PosixFolderSearch& operator=(const PosixFolderSearch&) = delete;

  TransferResult Next(std::string& name, uint32_t& attributes, bool& end) override {
    end = false;
    for (;;) {
      // readdir returns null both at the end and on an error. Only errno tells them apart, and it
      // must be zero beforehand or an old value would turn a normal end into a failure.
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return FromErrno(errno);
        end = true;
        return TransferResult::kSuccess;
      }
      const std::string_view n = entry->d_name;
      if (n == "." || n == "..") continue;
      name = n;
      attributes = AttributesOf(entry->d_type, path_ + "/" + name);
      return TransferResult::kSuccess;
    }
  }

 private:
  // Uses the type that readdir already delivered and asks lstat only when the file system left it
  // unknown. An entry that lstat can't find any more gets no attributes, and so looks like a plain
  // file.
  static uint32_t AttributesOf(unsigned char type, const std::string& path) {
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::lstat(path.c_str(), &st) != 0) return 0;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) return file_attribute::kDirectory;
    if (type != DT_LNK) return 0;
    // stat follows the link where lstat would not. A link whose target is gone fails here and
    // keeps just the reparse point attribute.
    const bool toFolder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return file_attribute::kReparsePoint | (toFolder ? file_attribute::kDirectory : 0);
  }

  DIR* dir_;
  std::string path_;
};

class PosixTransferFileSystem final : public ITransferFileSystem {
 public:
  TransferResult QueryStatus(const std::string& path, TransferFileStatus& status) override {
    // Reset first, so a failed query leaves default values and not those of an earlier path.
    status = {};
    if (path.empty()) return TransferResult::kNotFound;
    struct stat st {};
    if (::stat(HostPath(path).c_str(), &st) != 0) {
      return IsMissing(errno) ? TransferResult::kNotFound : FromErrno(errno);
    }
    status.folder = S_ISDIR(st.st_mode);
    status.size = status.folder ? 0 : static_cast<uint64_t>(st.st_size);
    return TransferResult::kSuccess;
  }

  TransferResult OpenForReading(const std::string& path, std::unique_ptr<IOpenFile>& file) override {
    if (path.empty()) return TransferResult::kNotFound;
    const int fd = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return IsMissing(errno) ? TransferResult::kNotFound : FromErrno(errno);
    struct stat st {};
    // Opening a folder with O_RDONLY succeeds on POSIX, so the type has to be checked afterwards.
    // No PosixOpenFile owns the descriptor yet, hence the explicit close on this branch.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return TransferResult::kAccessDenied;  // as Windows answers for a folder opened as a file
    }
    file = std::make_unique<PosixOpenFile>(fd);
    return TransferResult::kSuccess;
  }

  TransferResult CreateForWriting(const std::string& path, CreateMode mode, std::unique_ptr<IOpenFile>& file) override {
    if (path.empty()) return TransferResult::kNotFound;
    // O_EXCL makes the open fail when the name exists, so kNew never touches an existing file; the
    // other mode empties it.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CreateMode::kNew ? O_EXCL : O_TRUNC);
    const int fd = ::open(HostPath(path).c_str(), flags, 0666);
    if (fd < 0) return IsMissing(errno) ? TransferResult::kNotFound : FromErrno(errno);
    file = std::make_unique<PosixOpenFile>(fd);
    return TransferResult::kSuccess;
  }

  TransferResult OpenSearch(const std::string& folder, std::unique_ptr<IFolderSearch>& search) override {
    if (folder.empty()) return TransferResult::kNotFound;
    // Trailing slashes are dropped before the path is stored because Next adds its own; a lone "/"
    // stays.
    std::string host = HostPath(folder);
    DIR* dir = ::opendir(host.c_str());
    if (dir == nullptr) return IsMissing(errno) ? TransferResult::kNotFound : FromErrno(errno);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    search = std::make_unique<PosixFolderSearch>(dir, std::move(host));
    return TransferResult::kSuccess;
  }

  TransferResult CreateDirectories(bool cutToParent, const std::string& path) override {
    if (path.empty()) return TransferResult::kNotFound;
    std::string host = HostPath(path);
    struct stat st {};
    // Looks at the full path before any cut, so an existing file is reported even if just its
    // parent was wanted. Errors other than a missing path, such as a refused lookup, give the same
    // answer.
    if (::stat(host.c_str(), &st) == 0 || !IsMissing(errno)) return TransferResult::kAlreadyExists;
    if (cutToParent) {
      // "/a/b/c.txt" becomes "/a/b", so the last name is not created as a folder.
      const size_t slash = host.rfind('/');
      if (slash != std::string::npos) host.resize(slash);
    }
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // From the top down, as on Windows; components that exist as folders are passed over.
    for (size_t pos = 0; pos < host.size();) {
      // The search starts one past pos to step over the slash found last. "/a/b" gives "/a" and
      // then "/a/b"; min turns npos into the full length for the last part and so ends the loop.
      const size_t next = std::min(host.find('/', pos + 1), host.size());
      const std::string part = host.substr(0, next);
      if (!part.empty() && part != "/" && ::mkdir(part.c_str(), 0777) != 0) {
        // Saved at once because the stat below may overwrite errno. A failed mkdir is forgiven
        // when a folder is there, whoever created it; a file in the way is reported with mkdir's
        // own error.
        const int error = errno;
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return IsMissing(error) ? TransferResult::kNotFound : FromErrno(error);
        }
      }
      pos = next;
    }
    return TransferResult::kSuccess;
  }
};

}  // namespace

ITransferFileSystem& SystemFileSystem() {
  static PosixTransferFileSystem files;
  return files;
}

}  // namespace torvix
