/*
 * Supplies the operating-system side of logging: a file read and written at explicit offsets, a
 * named mutex, the default log path, a local time stamp and the process id. The two factory
 * functions hand out the file and the mutex as owning interface pointers, or null when the system
 * refuses one. File and mutex know nothing of each other, so holding the lock around file access
 * is up to the caller.
 */
#include "core/LogPlatform.h"

#include <windows.h>

#include <cstdio>

#include "core/win/AppFolders.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

class WinLogFile final : public ILogFile {
 public:
  explicit WinLogFile(UniqueHandle file) : file_(std::move(file)) {}

  bool Size(uint64_t& size) override {
    LARGE_INTEGER li{};
    if (!::GetFileSizeEx(file_.Get(), &li)) return false;
    size = static_cast<uint64_t>(li.QuadPart);
    return true;
  }
  // Reaching the end of the file is a success with a short count. Asked for 100 bytes at offset 50
  // of an 80-byte file, the first pass reads 30, the next starts at 80, gets ERROR_HANDLE_EOF, and
  // the result is true with read at 30.
  bool ReadAt(uint64_t offset, void* buffer, size_t length, size_t& read) override {
    read = 0;
    while (read < length) {
      OVERLAPPED at = Offset(offset + read);
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(length - read);
      if (!::ReadFile(file_.Get(), static_cast<char*>(buffer) + read, want, &n, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF;
      }
      if (n == 0) break;
      read += n;
    }
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      OVERLAPPED at = Offset(offset + done);
      DWORD n = 0;
      if (!::WriteFile(file_.Get(), static_cast<const char*>(data) + done, static_cast<DWORD>(length - done), &n, &at) ||
          n == 0) {
        return false;
      }
      done += n;
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    LARGE_INTEGER li{};
    li.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file_.Get(), li, nullptr, FILE_BEGIN) && ::SetEndOfFile(file_.Get());
  }
  void Flush() override { ::FlushFileBuffers(file_.Get()); }

 private:
  // Splits the 64-bit position into two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  static OVERLAPPED Offset(uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
  }
  UniqueHandle file_;
};

class WinLogMutex final : public ILogMutex {
 public:
  explicit WinLogMutex(UniqueHandle mutex) : mutex_(std::move(mutex)) {}
  bool Lock() override {
    const DWORD r = ::WaitForSingleObject(mutex_.Get(), INFINITE);
    // An abandoned mutex, whose owner ended without releasing it, now belongs to this thread, so
    // it counts as locked and needs Unlock.
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
  }
  void Unlock() override { ::ReleaseMutex(mutex_.Get()); }

 private:
  UniqueHandle mutex_;
};

}  // namespace

namespace log_platform {

std::unique_ptr<ILogMutex> CreateLogMutex(const std::string& name) {
  UniqueHandle m(::CreateMutexW(nullptr, FALSE, Utf8ToWideString(name).c_str()));
  if (!m) return nullptr;
  return std::make_unique<WinLogMutex>(std::move(m));
}

std::unique_ptr<ILogFile> OpenLogFile(const std::string& path) {
  const std::wstring wide = Utf8ToWideString(path);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Without FILE_SHARE_DELETE, nobody can delete or rename the log while it is open.
  UniqueHandle f(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    f.Reset(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!f) return nullptr;
  return std::make_unique<WinLogFile>(std::move(f));
}

bool DefaultLogPath(bool perUser, std::string& path) {
  return GetAppDataFilePath(path, !perUser, perUser ? "debug\\torvix.log" : "debug\\torvix-service.log");
}

void LocalTimeText(char* out, size_t size) {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

uint32_t ProcessId() { return ::GetCurrentProcessId(); }

}  // namespace log_platform
}  // namespace torvix
