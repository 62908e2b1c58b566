// The log on the build host: a plain file and an advisory file lock stand in for the
// shared handle and the named mutex, so the trim and the line format run under the
// sanitizers exactly as on Windows.
#include "core/LogPlatform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace torvix {
namespace {

class PosixLogFile final : public ILogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  bool Size(uint64_t& size) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool ReadAt(uint64_t offset, void* buffer, size_t length, size_t& read) override {
    read = 0;
    while (read < length) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + read, length - read, static_cast<off_t>(offset + read));
      if (n < 0) return false;
      if (n == 0) break;
      read += static_cast<size_t>(n);
    }
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd_, static_cast<const char*>(data) + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool Truncate(uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }
  void Flush() override {}

 private:
  int fd_;
};

// The lock file sits in /tmp under the mutex name, like a session-wide named object.
class PosixLogMutex final : public ILogMutex {
 public:
  explicit PosixLogMutex(int fd) : fd_(fd) {}
  ~PosixLogMutex() override { ::close(fd_); }
  PosixLogMutex(const PosixLogMutex&) = delete;
  PosixLogMutex& operator=(const PosixLogMutex&) = delete;
  bool Lock() override { return ::flock(fd_, LOCK_EX) == 0; }
  void Unlock() override { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

}  // namespace

namespace log_platform {

std::unique_ptr<ILogMutex> CreateLogMutex(const std::string& name) {
  const std::string path = "/tmp/torvix-mutex-" + name;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogMutex>(fd);
}

std::unique_ptr<ILogFile> OpenLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixLogFile>(fd);
}

bool DefaultLogPath(bool, std::string&) { return false; }  // no application folders on the host

void LocalTimeText(char* out, size_t size) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local);
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

}  // namespace log_platform
}  // namespace torvix
