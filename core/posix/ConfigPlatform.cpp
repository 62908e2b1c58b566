// The configuration files on the build host: plain files, no data folder, no secret
// protection (nothing can be sealed, so no secret is written) and no system proxy.
#include "core/ConfigPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace torvix::config_platform {
namespace {

class NoProtector final : public ISecretProtector {
 public:
  bool Protect(std::string_view, std::string&) override { return false; }
  bool Unprotect(std::string_view, std::string&) override { return false; }
};

// write() may take only part of the data, so the loop goes on from the first byte not yet written.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A missing file is told apart from one that cannot be read. `error` is set only when the result
// is not kOk, and after a failed read `bytes` may hold the part read so far.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return error == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  }
  char buffer[65536];
  while (bytes.size() < kConfigFileLimit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      error = errno;
      ::close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // The last block can overshoot the limit, as the loop checks only before each read. A longer
  // file is cut and still reported as kOk.
  if (bytes.size() > kConfigFileLimit) bytes.resize(kConfigFileLimit);
  return ReadResult::kOk;
}

bool CreateEmptyTextFile(const std::string& path, int& error) {
  // O_EXCL makes creation and the existence check one step, so an existing file is never
  // overwritten; it counts as success below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return error == EEXIST;
  }
  const bool ok = WriteAll(fd, "\xFF\xFE");
  ::close(fd);
  return ok;
}

// Writes a sibling file and renames it over the target, so readers see either the old content or
// the new, never a half. The sibling is in the same folder because rename() cannot cross file
// systems.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes, int& error) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is taken before close() and, further down, before unlink(), since either may change it.
  if (!written) error = errno;
  ::close(fd);
  if (written && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  if (written) error = errno;
  ::unlink(temp.c_str());
  return false;
}

bool DataFilePath(bool, const char*, std::string&) { return false; }

std::unique_ptr<ISecretProtector> CreateProtector(bool) { return std::make_unique<NoProtector>(); }

bool QuerySystemProxy(std::string& proxyText) {
  proxyText.clear();
  return true;
}

void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace torvix::config_platform
