#include "core/win/ProcessUtils.h"

#include <shellapi.h>
#include <wtsapi32.h>

#include <mutex>
#include <random>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

std::wstring QuotedCommandLine(const std::wstring& exe, const std::string& arguments) {
  return L"\"" + exe + L"\" " + Utf8ToWideString(arguments);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring GetSelfPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool LaunchSelf(bool elevate, const std::string& arguments) {
  const std::wstring exe = GetSelfPath();
  const std::wstring args = Utf8ToWideString(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = elevate ? L"runas" : nullptr;
  info.lpFile = exe.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return false;
  UniqueHandle process(info.hProcess);
  return process.Valid();
}

void RunSelfAndWait(const std::string& arguments) {
  std::wstring commandLine = QuotedCommandLine(GetSelfPath(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return;
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  ::WaitForSingleObject(process.Get(), 5000);
}

bool IsProcessElevated() {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

DWORD FindActiveSession() {
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return 0;
  DWORD id = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (sessions[i].State == WTSActive) {
      id = sessions[i].SessionId;
      break;
    }
  }
  ::WTSFreeMemory(sessions);
  return id;
}

bool ServiceExists(const wchar_t* name) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, GENERIC_READ));
  if (!manager) return false;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, GENERIC_READ));
  return service.Valid();
}

void CreateAndStartService(const wchar_t* name, const std::string& arguments) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, SERVICE_START));
  if (!service) {
    const std::wstring commandLine = QuotedCommandLine(GetSelfPath(), arguments);
    service.Reset(::CreateServiceW(manager.Get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
  }
  if (service) ::StartServiceW(service.Get(), 0, nullptr);
}

bool IsInstallFolderWritable() {
  static std::mt19937 generator{std::random_device{}()};
  static std::mutex generatorMutex;
  unsigned number;
  {
    std::lock_guard lock(generatorMutex);
    number = generator();
  }
  const std::wstring path = FolderOf(GetSelfPath()) + L"\\" + std::to_wstring(number) + L".tmp";
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file) return false;
  file.Reset();
  return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace torvix
