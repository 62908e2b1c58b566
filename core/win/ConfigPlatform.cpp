/*
 * Reads and saves whole files, encrypts secrets through DPAPI and reads the user's proxy setting.
 * Paths arrive as UTF-8 and are widened for the system calls, and Windows errors are turned into C
 * error numbers by ErrnoOf. A save writes and flushes a temporary file beside the target, then
 * renames it over the target, so the old content stays until the new is complete.
 */
#include "core/ConfigPlatform.h"

#include <windows.h>
#include <dpapi.h>
#include <winhttp.h>

#include <cerrno>

#include "core/win/AppFolders.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix::config_platform {
namespace {

// The C error numbers the C runtime reports for these Windows errors.
int ErrnoOf(DWORD error) {
  // An unlisted error becomes EINVAL, which here says only that the cause has no mapping.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: return ENOSPC;
    default: return EINVAL;
  }
}

// WriteFile may take fewer bytes than offered, so the loop goes on from `done`. A successful write
// of 0 bytes counts as failure, or the loop would never end.
bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// The scope matters only when protecting: Unprotect passes no scope flag, because DPAPI finds it
// in the blob. A machine-scope blob can be decrypted by any user of the computer. With UI
// forbidden, a call that would need a prompt fails instead.
class DataProtector final : public ISecretProtector {
 public:
  explicit DataProtector(bool machineScope) : machineScope_(machineScope) {}
  bool Protect(std::string_view clear, std::string& blob) override {
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    DATA_BLOB out{};
    const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machineScope_ ? CRYPTPROTECT_LOCAL_MACHINE : 0);
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out)) return false;
    UniqueLocalMemory owned(out.pbData);
    blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    return true;
  }
  bool Unprotect(std::string_view blob, std::string& clear) override {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    UniqueLocalMemory owned(out.pbData);
    // Copied first; the system's buffer is then wiped before `owned` frees it.
    clear.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    return true;
  }

 private:
  bool machineScope_;
};

// Frees what WinHTTP hands out.
struct GlobalText {
  wchar_t* text = nullptr;
  ~GlobalText() {
    if (text != nullptr) ::GlobalFree(text);
  }
};

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  // Shared for delete too, so that another process's replacing save is not blocked by a reader.
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD e = ::GetLastError();
    error = ErrnoOf(e);
    // A missing folder (ERROR_PATH_NOT_FOUND) also sets ENOENT but returns kFailed; only a missing
    // file is kMissing.
    return e == ERROR_FILE_NOT_FOUND ? ReadResult::kMissing : ReadResult::kFailed;
  }
  char buffer[65536];
  while (bytes.size() < kConfigFileLimit) {
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
      error = ErrnoOf(::GetLastError());
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  // The last chunk can pass the limit by up to 65535 bytes. A longer file comes back cut, with
  // kOk.
  if (bytes.size() > kConfigFileLimit) bytes.resize(kConfigFileLimit);
  return ReadResult::kOk;
}

bool CreateEmptyTextFile(const std::string& path, int& error) {
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD e = ::GetLastError();
    error = ErrnoOf(e);
    // CREATE_NEW never touches an existing file; finding one counts as success, although `error`
    // is then EEXIST.
    return e == ERROR_FILE_EXISTS;
  }
  return WriteAll(file.Get(), "\xFF\xFE");
}

bool ReplaceWholeFile(const std::string& path, const std::string& bytes, int& error) {
  const std::wstring target = Utf8ToWideString(path);
  const std::wstring temp = target + L".tmp";
  {
    // The enclosing block closes this handle before the rename, which would fail while the file is
    // open without sharing.
    UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
    if (!file) {
      error = ErrnoOf(::GetLastError());
      return false;
    }
    if (!WriteAll(file.Get(), bytes) || !::FlushFileBuffers(file.Get())) {
      error = ErrnoOf(::GetLastError());
      // Closed first, because the unshared handle would block the deletion. The error is saved
      // before both calls, which may change it.
      file.Reset();
      ::DeleteFileW(temp.c_str());
      return false;
    }
  }
  if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = ErrnoOf(::GetLastError());
  ::DeleteFileW(temp.c_str());
  return false;
}

bool DataFilePath(bool machineWide, const char* name, std::string& path) {
  return GetAppDataFilePath(path, machineWide, name);
}

std::unique_ptr<ISecretProtector> CreateProtector(bool machineScope) {
  return std::make_unique<DataProtector>(machineScope);
}

bool QuerySystemProxy(std::string& proxyText) {
  proxyText.clear();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
  GlobalText autoConfig{config.lpszAutoConfigUrl};
  GlobalText proxy{config.lpszProxy};
  GlobalText bypass{config.lpszProxyBypass};
  // True with an empty text means the settings were read but name no manual proxy.
  if (proxy.text != nullptr) proxyText = WideToUtf8String(proxy.text);
  return true;
}

void SleepMs(unsigned ms) { ::Sleep(ms); }

}  // namespace torvix::config_platform
