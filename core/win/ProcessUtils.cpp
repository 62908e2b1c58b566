/*
 * Starts programs under chosen rights and sessions, manages services, and ends processes, with a
 * few file, shortcut and registry helpers beside them. The free launch functions go through an
 * exchangeable launcher, whose system form picks a token and leads to ShellLaunchProgram,
 * CreateWithToken or LaunchWithToken. Elevation checks and the writing of service failure actions
 * can be exchanged in the same way, through atomic pointers. Handles are wrapped as soon as they
 * are obtained, so early returns close them. Failures are reported by plain results such as false,
 * 0 or an empty string, not by exceptions of its own.
 */
#include "core/win/ProcessUtils.h"

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <winsafer.h>
#include <wtsapi32.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

constexpr DWORD kRunSelfWaitMs = 5000;
constexpr DWORD kTerminateWindowMs = 2000;

// Cuts at the last separator of either kind: "C:\Apps\a.exe" gives "C:\Apps" and "C:\a.exe" gives
// "C:", without the backslash. A path with no separator gives an empty string.
std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// An environment block from CreateEnvironmentBlock.
class EnvironmentBlock {
 public:
  EnvironmentBlock() = default;
  ~EnvironmentBlock() {
    if (block_ != nullptr) ::DestroyEnvironmentBlock(block_);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  // FALSE keeps this process's own variables out of the block, which then holds only those of the
  // token's user and the system. The block is UTF-16, so a process started with it needs
  // CREATE_UNICODE_ENVIRONMENT.
  bool Create(HANDLE token) { return ::CreateEnvironmentBlock(&block_, token, FALSE) != 0; }
  void* Get() const { return block_; }

 private:
  void* block_ = nullptr;
};

// Owns a Safer level handle. It is needed only while a token is computed from it; the token lives
// on after the level is closed.
class SaferLevel {
 public:
  SaferLevel() = default;
  ~SaferLevel() {
    if (level_ != nullptr) ::SaferCloseLevel(level_);
  }
  SaferLevel(const SaferLevel&) = delete;
  SaferLevel& operator=(const SaferLevel&) = delete;
  bool Open(DWORD levelId) {
    return ::SaferCreateLevel(SAFER_SCOPEID_USER, levelId, SAFER_LEVEL_OPEN, &level_, nullptr) != 0;
  }
  SAFER_LEVEL_HANDLE Get() const { return level_; }

 private:
  SAFER_LEVEL_HANDLE level_ = nullptr;
};

// 1 elevated, 0 not, -1 when the token cannot be asked (or is none at all).
int ElevationOfToken(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) return -1;
  return elevation.TokenIsElevated != 0 ? 1 : 0;
}

bool TokenIsLocalSystem(HANDLE token) {
  // The system writes the SID behind the TOKEN_USER structure in the same buffer, hence room for
  // the largest SID and the alignment needed for the cast.
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return false;
  return ::IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != 0;
}

// Medium is the integrity of a user's ordinary processes; an elevated token carries High.
// Lowering it needs no privilege.
void LowerToMediumIntegrity(HANDLE token) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  if (!::CreateWellKnownSid(WinMediumLabelSid, nullptr, sid, &sidSize)) return;
  TOKEN_MANDATORY_LABEL label{};
  // The label only points at the local array, so the SID must stay alive until SetTokenInformation
  // has returned. The length passed there counts the structure and the SID together.
  label.Label.Sid = sid;
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  ::SetTokenInformation(token, TokenIntegrityLevel, &label, sizeof label + ::GetLengthSid(sid));
}

// The ordinary user's form of this process's token as the system computes it for the
// normal-user level: the Administrators group kept only to deny, the privileges of an
// ordinary user.
UniqueHandle NormalUserToken(HANDLE own) {
  SaferLevel level;
  // An empty handle from this or either of the next two functions tells
  // LaunchProgramWithoutElevation to try the next way.
  if (!level.Open(SAFER_LEVELID_NORMALUSER)) return {};
  UniqueHandle token;
  if (!::SaferComputeTokenFromLevel(level.Get(), own, token.Put(), 0, nullptr)) return {};
  LowerToMediumIntegrity(token.Get());
  return token;
}

// The same by hand: every privilege but the ordinary ones gone, Administrators deny-only.
UniqueHandle RestrictedOwnToken(HANDLE own) {
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof admins;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize)) return {};
  // The attributes of a SID that is to be disabled are ignored by CreateRestrictedToken, so 0 is
  // enough.
  SID_AND_ATTRIBUTES denyOnly{admins, 0};
  UniqueHandle token;
  if (!::CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE | LUA_TOKEN, 1, &denyOnly, 0, nullptr, 0, nullptr,
                               token.Put())) {
    return {};
  }
  LowerToMediumIntegrity(token.Get());
  return token;
}

// The limited twin that the system made beside an elevated logon. Windows hands it out as a
// primary token only to callers that may act as part of the system, which an administrator's
// process may not; elsewhere (Wine) it serves.
UniqueHandle LinkedLimitedToken(HANDLE own) {
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!::GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) return {};
  // The linked token handle belongs to the caller once the query succeeds. Wrapping it here closes
  // it whether or not the duplication works.
  UniqueHandle limited(linked.LinkedToken);
  UniqueHandle primary;
  if (!::DuplicateTokenEx(limited.Get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                          primary.Put())) {
    return {};
  }
  return primary;
}

// Starts the program on the token as given. No environment and no desktop are named, so the child
// takes over those of this process. LaunchWithToken is the counterpart that moves the token to a
// session and builds the user's environment.
bool CreateWithToken(HANDLE token, const std::wstring& program, const std::string& arguments, DWORD* processId) {
  // Not const, because CreateProcessAsUserW may write into the command line buffer. The
  // application name is null there, so the system finds the program from the quoted first part of
  // this string.
  std::wstring commandLine = QuotedCommandLine(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessAsUserW(token, nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &info)) {
    return false;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (processId != nullptr) *processId = info.dwProcessId;
  return true;
}

// The default launcher. The forms without an id call the forms with one and drop the id, so each
// start has a single path to maintain.
class SystemLauncher final : public IProcessLauncher {
 public:
  bool LaunchSelf(bool elevate, const std::string& arguments) override {
    uint32_t unused = 0;
    return LaunchSelfWithId(elevate, arguments, unused);
  }
  bool LaunchSelfWithId(bool elevate, const std::string& arguments, uint32_t& processId) override {
    DWORD id = 0;
    const bool started = elevate ? ShellLaunchProgram(GetSelfPath(), true, arguments, &id)
                                 : LaunchProgramWithoutElevation(GetSelfPath(), arguments, &id);
    // The id is reported only for a successful start, so callers can rely on 0 after a failure.
    processId = started ? id : 0;
    return started;
  }
  void RunSelfAndWait(const std::string& arguments) override {
    RunProgramAndWait(GetSelfPath(), arguments, kRunSelfWaitMs);
  }
  bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) override {
    uint32_t unused = 0;
    return LaunchInConsoleSessionWithId(ownToken, program, arguments, unused);
  }
  bool LaunchInConsoleSessionWithId(bool ownToken, const std::wstring& program, const std::string& arguments,
                                    uint32_t& processId) override {
    processId = 0;
    DWORD session = ::WTSGetActiveConsoleSessionId();
    UniqueHandle token;
    // With ownToken the child runs as this process's account, and LaunchWithToken moves the copied
    // token to the console session. Otherwise it runs as the user logged on there.
    // WTSQueryUserToken needs the right to act as part of the system, which LocalSystem has, and
    // it fails when nobody is logged on.
    if (ownToken) {
      if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, token.Put())) return false;
    } else if (!::WTSQueryUserToken(session, token.Put())) {
      return false;
    }
    DWORD id = 0;
    const bool started = LaunchWithToken(token.Get(), session, program, arguments, L"winsta0\\default",
                                         NORMAL_PRIORITY_CLASS, false, false, &id);
    if (started) processId = id;
    return started;
  }
  bool StartSessionProcessAsSystem() override {
    const DWORD session = ::WTSGetActiveConsoleSessionId();
    // The winlogon process of a session runs as LocalSystem inside that session, so a copy of its
    // token starts this program with both the account and the session already right.
    const DWORD winlogon = FindProcessInSession(L"winlogon.exe", session);
    if (winlogon == 0) return false;
    UniqueHandle process(::OpenProcess(MAXIMUM_ALLOWED, FALSE, winlogon));
    if (!process) return false;
    UniqueHandle token;
    if (!::OpenProcessToken(process.Get(), TOKEN_ALL_ACCESS, token.Put())) return false;
    // The environment is optional here: when no block can be built, the process still starts and
    // takes over the caller's variables.
    return LaunchWithToken(token.Get(), session, GetSelfPath(), "--session", L"Winsta0\\Default",
                           CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, true, true);
  }
};

class SystemRights final : public IRightsCheck {
 public:
  bool IsProcessElevated() override { return TokenOfProcessElevated(::GetCurrentProcess()); }
  bool IsProcessElevatedById(DWORD processId) override {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    return process && TokenOfProcessElevated(process.Get());
  }

 private:
  // Only a clear answer of 1 counts as elevated. A token that cannot be opened or asked (-1) is
  // reported as not elevated.
  static bool TokenOfProcessElevated(HANDLE process) {
    UniqueHandle token;
    return ::OpenProcessToken(process, TOKEN_QUERY, token.Put()) && ElevationOfToken(token.Get()) == 1;
  }
};

SystemLauncher systemLauncher;
SystemRights systemRights;
// These pointers do not own what they point to. An object set through SetProcessLauncher or
// SetRightsCheck must outlive each call that may still be using it, and after a swap a call
// already running goes on with the old object.
std::atomic<IProcessLauncher*> currentLauncher{&systemLauncher};
std::atomic<IRightsCheck*> currentRights{&systemRights};
std::atomic<FailureActionsWriter> failureActionsWriter{&WriteFailureActions};

// The name serves as the display name too. With no account given, the service runs as LocalSystem.
// On failure the handle is empty and InstallService reads the last error to learn why, so nothing
// that could change that error may come in between.
UniqueServiceHandle CreateOwnService(SC_HANDLE manager, const wchar_t* name, const std::wstring& program,
                                     const std::string& arguments) {
  const std::wstring commandLine = QuotedCommandLine(program, arguments);
  return UniqueServiceHandle(::CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr,
                                              nullptr, nullptr, nullptr, nullptr));
}

// Whether the service manager holds the service as the program makes it: this command line,
// its own process, automatic start.
bool HasConfiguration(SC_HANDLE service, const std::wstring& commandLine) {
  DWORD needed = 0;
  ::QueryServiceConfigW(service, nullptr, 0, &needed);
  // The first query has no buffer and is expected to fail with this error, leaving the required
  // size in needed. Any other outcome means the configuration cannot be read.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service, config, needed, &needed)) return false;
  // The path pointer leads into buffer, which must therefore still be alive here. The command line
  // has to match character by character, while the interactive flag is masked out, so a type of
  // 0x110 passes as 0x10.
  return config->lpBinaryPathName != nullptr && commandLine == config->lpBinaryPathName &&
         (config->dwServiceType & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS &&
         config->dwStartType == SERVICE_AUTO_START;
}

// Deletes a key under HKEY_LOCAL_MACHINE with its subkeys, using path as one buffer shared by the
// whole recursion. For "S\T" with children A and B, the direct delete fails because of the
// children; the buffer grows to "S\T\A", shrinks to "S\T\", grows to "S\T\B", shrinks again, and
// is cut back to "S\T" for the final delete.
bool DeleteTreeAt(std::wstring& path) {
  if (::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS) return true;
  UniqueRegKey key;
  const LSTATUS opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Put());
  if (opened != ERROR_SUCCESS) {
    // A key that is already gone counts as deleted, also when it vanishes between being listed by
    // the parent and being deleted by the recursive call.
    if (opened == ERROR_FILE_NOT_FOUND) {
      std::fputs("Key not found.\n", stdout);
      return true;
    }
    std::fputs("Error opening key.\n", stdout);
    return false;
  }
  const size_t original = path.size();
  if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
  // The length including the separator. Each child name is appended from here and cut off again,
  // whereas original restores the path exactly as the caller passed it.
  const size_t base = path.size();
  for (;;) {
    // Registry key names have at most 255 characters, so this buffer holds any of them with the
    // terminator.
    wchar_t name[MAX_PATH];
    DWORD length = MAX_PATH;
    // The index stays 0 because each deletion moves the remaining subkeys up. Counting upwards
    // would skip every second one.
    if (::RegEnumKeyExW(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    path.append(name, length);
    const bool deleted = DeleteTreeAt(path);
    path.resize(base);
    // Going on would list the same undeletable subkey at index 0 forever. The delete at the end
    // then fails as well, since a key with subkeys cannot be removed, and so the failure reaches
    // the caller.
    if (!deleted) break;
  }
  path.resize(original);
  // An open handle would keep the deleted key alive, merely marked for deletion, until it is
  // closed.
  key.Reset();
  return ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace

// ---- launching ----

IProcessLauncher& SystemProcessLauncher() { return systemLauncher; }
IProcessLauncher& CurrentProcessLauncher() { return *currentLauncher.load(); }
// Returns the launcher that was active before, so a caller can put it back later. Null selects the
// system launcher, which keeps the pointer from ever being null.
IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher) {
  return currentLauncher.exchange(launcher != nullptr ? launcher : &systemLauncher);
}

bool LaunchSelf(bool elevate, const std::string& arguments) {
  return CurrentProcessLauncher().LaunchSelf(elevate, arguments);
}
void RunSelfAndWait(const std::string& arguments) { CurrentProcessLauncher().RunSelfAndWait(arguments); }
bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) {
  return CurrentProcessLauncher().LaunchInConsoleSession(ownToken, program, arguments);
}
bool StartSessionProcessAsSystem() { return CurrentProcessLauncher().StartSessionProcessAsSystem(); }
bool LaunchProgram(const std::wstring& program, const std::string& arguments) {
  return CurrentProcessLauncher().LaunchProgram(program, arguments);
}
// Unlike the overload without an id, this one reports the process id. The pointer may be null;
// otherwise it is always written, with 0 after a failed start.
bool LaunchSelf(bool elevate, const std::string& arguments, uint32_t* processId) {
  uint32_t id = 0;
  const bool started = CurrentProcessLauncher().LaunchSelfWithId(elevate, arguments, id);
  if (processId != nullptr) *processId = started ? id : 0;
  return started;
}
bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments,
                            uint32_t* processId) {
  uint32_t id = 0;
  const bool started = CurrentProcessLauncher().LaunchInConsoleSessionWithId(ownToken, program, arguments, id);
  if (processId != nullptr) *processId = started ? id : 0;
  return started;
}

// Only the program is quoted, so that a path with spaces stays one argument; the arguments are
// appended as they are, and the caller must quote them where needed. Empty arguments leave a
// trailing space. InstallService compares this exact text with the stored service configuration,
// so a change of format makes services installed earlier differ from it.
std::wstring QuotedCommandLine(const std::wstring& program, const std::string& arguments) {
  return L"\"" + program + L"\" " + Utf8ToWideString(arguments);
}

std::wstring GetSelfPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means that the path was cut off. With 260 characters of
    // room, a return of 260 doubles the buffer to 520 and asks again.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool ShellLaunchProgram(const std::wstring& program, bool elevate, const std::string& arguments, DWORD* processId) {
  const std::wstring args = Utf8ToWideString(arguments);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  // The "runas" verb asks Windows to elevate the program, which may show a consent prompt;
  // declining it makes the call fail.
  info.lpVerb = elevate ? L"runas" : nullptr;
  info.lpFile = program.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return false;
  UniqueHandle process(info.hProcess);
  if (processId != nullptr) *processId = process ? ::GetProcessId(process.Get()) : 0;
  // ShellExecuteExW can succeed without giving a process handle, for example when a running
  // program takes the request. That counts as not started here, with an id of 0.
  return process.Valid();
}

// Only an elevated process that is not LocalSystem has to make a reduced token. Any other goes
// straight to ShellLaunchProgram, where the child gets the rights this process has.
bool LaunchProgramWithoutElevation(const std::wstring& program, const std::string& arguments, DWORD* processId) {
  UniqueHandle own;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, own.Put()) &&
      ElevationOfToken(own.Get()) == 1 && !TokenIsLocalSystem(own.Get())) {
    // Each way is taken only when the system itself calls its token not elevated.
    for (UniqueHandle (*make)(HANDLE) : {&NormalUserToken, &RestrictedOwnToken, &LinkedLimitedToken}) {
      UniqueHandle token = make(own.Get());
      // An answer of -1 is refused like 1, so a token whose state is unknown is not used. A failed
      // start also moves on to the next way.
      if (token && ElevationOfToken(token.Get()) == 0 && CreateWithToken(token.Get(), program, arguments, processId)) {
        return true;
      }
    }
  }
  return ShellLaunchProgram(program, false, arguments, processId);
}

// The timeout limits only the waiting: a program still running after it is left alone. The exit
// code is not looked at, and a failed start returns at once.
void RunProgramAndWait(const std::wstring& program, const std::string& arguments, DWORD timeoutMs) {
  std::wstring commandLine = QuotedCommandLine(program, arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return;
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  ::WaitForSingleObject(process.Get(), timeoutMs);
}

// Starts a program on a copy of the token, adjusted to the session and the desktop. The caller's
// token is not changed and stays the caller's to close.
bool LaunchWithToken(HANDLE token, DWORD session, const std::wstring& program, const std::string& arguments,
                     const wchar_t* desktop, DWORD creationFlags, bool inheritableToken, bool environmentOptional,
                     DWORD* processId) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle primary;
  // CreateProcessAsUserW needs a primary token, and the session id must be set before the process
  // exists. The security level passed here matters only for impersonation tokens.
  if (!::DuplicateTokenEx(token, MAXIMUM_ALLOWED, inheritableToken ? &inherit : nullptr, SecurityIdentification,
                          TokenPrimary, primary.Put())) {
    return false;
  }
  // Both may fail without stopping the start: the session id is already right when the
  // token comes from that session, and UI access is refused to tokens without the
  // privilege (and by Wine altogether); the process then simply lacks it.
  ::SetTokenInformation(primary.Get(), TokenSessionId, &session, sizeof session);
  DWORD uiAccess = 1;
  ::SetTokenInformation(primary.Get(), TokenUIAccess, &uiAccess, sizeof uiAccess);

  EnvironmentBlock environment;
  // Built from the adjusted copy, so the variables belong to the user the process will run as. The
  // block must outlive the CreateProcessAsUserW call, which the local object ensures.
  const bool haveEnvironment = environment.Create(primary.Get());
  if (!haveEnvironment && !environmentOptional) return false;

  std::wstring commandLine = QuotedCommandLine(program, arguments);
  // STARTUPINFOW takes a writable pointer for the desktop, hence the copy of the constant text.
  std::wstring desktopName = desktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktopName.data();
  PROCESS_INFORMATION info{};
  // Without this flag the system would read the UTF-16 block as ANSI text. With no block the flag
  // is left out and the null pointer makes the child inherit the caller's environment.
  const DWORD flags = creationFlags | (haveEnvironment ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!::CreateProcessAsUserW(primary.Get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags,
                              haveEnvironment ? environment.Get() : nullptr, nullptr, &startup, &info)) {
    return false;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (processId != nullptr) *processId = info.dwProcessId;
  return true;
}

// The image name is compared without regard to case, and the session decides between processes of
// the same name. If several match, the last one in the snapshot is returned; 0 means none was
// found.
DWORD FindProcessInSession(const wchar_t* imageName, DWORD session) {
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snapshot.Get(), &entry)) return 0;
  DWORD found = 0;
  while (::Process32NextW(snapshot.Get(), &entry)) {
    if (::lstrcmpiW(entry.szExeFile, imageName) != 0) continue;
    DWORD processSession = 0;
    if (::ProcessIdToSessionId(entry.th32ProcessID, &processSession) && processSession == session) {
      found = entry.th32ProcessID;
    }
  }
  return found;
}

// ---- rights and sessions ----

IRightsCheck& SystemRightsCheck() { return systemRights; }
IRightsCheck* SetRightsCheck(IRightsCheck* check) {
  return currentRights.exchange(check != nullptr ? check : &systemRights);
}
bool IsProcessElevated() { return currentRights.load()->IsProcessElevated(); }
bool IsProcessElevatedById(DWORD processId) { return currentRights.load()->IsProcessElevatedById(processId); }

// Takes the first session in the active state. The result 0 covers both a failed query and no
// active session, and is also the number of the session in which services run.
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

std::string GetInteractiveUserName() {
  wchar_t name[257] = {};
  DWORD length = static_cast<DWORD>(std::size(name));
  // A process running as SYSTEM has no interactive user of its own, so the name is then taken from
  // the active console session. It is empty when that cannot be queried or nobody is logged on
  // there.
  if (::GetUserNameW(name, &length) && std::wstring_view(name) != L"SYSTEM") return WideToUtf8String(name);
  wchar_t* consoleUser = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, ::WTSGetActiveConsoleSessionId(), WTSUserName,
                                     &consoleUser, &bytes) ||
      consoleUser == nullptr) {
    return {};
  }
  std::string result = WideToUtf8String(consoleUser);
  ::WTSFreeMemory(consoleUser);
  return result;
}

// ---- services ----

bool ServiceExists(const wchar_t* name) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, GENERIC_READ));
  if (!manager) return false;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, GENERIC_READ));
  return service.Valid();
}

// An existing service is started with the configuration it has; program and arguments matter only
// when it has to be created. InstallService is the one that brings an existing service up to date.
void CreateAndStartService(const wchar_t* name, const std::string& arguments) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, SERVICE_START));
  if (!service) service = CreateOwnService(manager.Get(), name, GetSelfPath(), arguments);
  if (service) ::StartServiceW(service.Get(), 0, nullptr);
}

bool StartExistingService(const wchar_t* name) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, SERVICE_START));
  if (!service) return false;
  // True means that the start was accepted or the service was already running. The service may
  // still be on its way up, as nothing waits for it here.
  return ::StartServiceW(service.Get(), 0, nullptr) || ::GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
}

bool StopServiceAndWait(const wchar_t* name, DWORD timeoutMs) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS));
  // A service that does not exist has nothing to stop, which counts as success; any other failure
  // to open it does not.
  if (!service) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  SERVICE_STATUS status{};
  ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
  // The answer to the stop request is not needed, because the state decides: a service already
  // stopped returns true on the first query. Even a timeout of 0 gets that one query.
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (!::QueryServiceStatus(service.Get(), &status)) return false;
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    if (::GetTickCount64() - start >= timeoutMs) return false;
    ::Sleep(50);
  }
}

// Creates the service or changes the existing one to the same settings, then reads them back
// before reporting success. Failure actions and the start come afterwards and do not affect the
// result, so true says the service is configured, not that it runs.
bool InstallService(const wchar_t* name, const std::wstring& program, const std::string& arguments, bool start,
                    bool failureActions) {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  const std::wstring commandLine = QuotedCommandLine(program, arguments);
  UniqueServiceHandle service = CreateOwnService(manager.Get(), name, program, arguments);
  if (!service && ::GetLastError() == ERROR_SERVICE_EXISTS) {
    // Changed in place: a service that is deleted and made anew cannot be made while the
    // service manager still holds the old one marked for deletion.
    service.Reset(::OpenServiceW(manager.Get(), name, SERVICE_ALL_ACCESS));
    if (service && !::ChangeServiceConfigW(service.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                           SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
                                           nullptr, nullptr, name)) {
      return false;
    }
  }
  if (!service || !HasConfiguration(service.Get(), commandLine)) return false;
  if (failureActions) {
    // The first and second failures restart the service after 5000 ms, and from the third on
    // nothing is done. After 7200 seconds, two hours, without a failure the count begins again at
    // zero.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_NONE, 0}};
    SERVICE_FAILURE_ACTIONSW config{};
    config.dwResetPeriod = 7200;
    config.lpRebootMsg = nullptr;
    config.lpCommand = nullptr;
    config.cActions = 3;
    config.lpsaActions = actions;
    failureActionsWriter.load()(service.Get(), config);
  }
  if (start) ::StartServiceW(service.Get(), 0, nullptr);
  return true;
}

FailureActionsWriter SetFailureActionsWriter(FailureActionsWriter writer) {
  return failureActionsWriter.exchange(writer != nullptr ? writer : &WriteFailureActions);
}

bool WriteFailureActions(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW& actions) {
  return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions) != 0;
}

// ---- files, shortcuts, registry, other processes ----

bool IsInstallFolderWritable() { return IsFolderWritable(FolderOf(GetSelfPath())); }

bool IsFolderWritable(const std::wstring& folder) {
  // One generator serves all callers, and drawing from it changes its state, so the mutex is
  // needed when several threads probe at once.
  static std::mt19937 generator{std::random_device{}()};
  static std::mutex generatorMutex;
  unsigned number;
  {
    std::lock_guard lock(generatorMutex);
    number = generator();
  }
  // CREATE_NEW below never touches a file that exists already; should the random name be taken,
  // the folder is reported as not writable.
  const std::wstring path = folder + L"\\" + std::to_wstring(number) + L".tmp";
  // Delete-on-close removes the probe when the handle goes, so a failed explicit delete
  // still leaves nothing behind; the explicit delete is what tells whether deleting works.
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file) return false;
  // Deleting by path while the handle is open works only because the file was opened with
  // FILE_SHARE_DELETE.
  const bool deleted = ::DeleteFileW(path.c_str()) != 0;
  file.Reset();
  return deleted;
}

void TerminateOtherInstances() { TerminateOtherProcessesNamedLike(L"Torvix", kTerminateWindowMs); }

// Goes on for the whole duration, even when nothing matches, so processes started in the meantime
// are caught by a later snapshot. The fragment may stand anywhere in the image name, and its case
// matters.
void TerminateOtherProcessesNamedLike(const std::wstring& fragment, DWORD durationMs) {
  const DWORD self = ::GetCurrentProcessId();
  const ULONGLONG start = ::GetTickCount64();
  while (::GetTickCount64() - start < durationMs) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (snapshot && ::Process32FirstW(snapshot.Get(), &entry)) {
      do {
        if (entry.th32ProcessID == self || std::wstring_view(entry.szExeFile).find(fragment) == std::wstring_view::npos) {
          // In a do-while loop this jumps to the condition, so the next process is still fetched.
          continue;
        }
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process) ::TerminateProcess(process.Get(), 1);
      } while (::Process32NextW(snapshot.Get(), &entry));
    }
    ::Sleep(10);
  }
}

std::wstring FullPathOf(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
  // When the buffer is too small, the call returns the size it needs, so a result of 520 or more
  // means that nothing usable was written. The path is then returned unchanged, as it is after a
  // failure.
  return n == 0 || n >= std::size(buffer) ? path : std::wstring(buffer, n);
}

namespace {

// The other processes that run `executable` (a full path), opened for waiting and ending.
std::vector<UniqueHandle> ProcessesRunning(const std::wstring& executable) {
  std::vector<UniqueHandle> found;
  const DWORD self = ::GetCurrentProcessId();
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!snapshot || !::Process32FirstW(snapshot.Get(), &entry)) return found;
  do {
    if (entry.th32ProcessID == self) continue;
    // The open handle stays tied to this very process. Ending it later cannot hit another one that
    // has been given the same id in the meantime.
    UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[MAX_PATH * 2];
    DWORD length = static_cast<DWORD>(std::size(image));
    if (!::QueryFullProcessImageNameW(process.Get(), 0, image, &length)) continue;
    // Both sides have been through FullPathOf, so differences in notation such as ".." or "/" do
    // not matter, nor does case.
    if (::lstrcmpiW(FullPathOf(std::wstring(image, length)).c_str(), executable.c_str()) != 0) continue;
    // Ended meanwhile: the handle is signalled and nothing holds the file any more.
    if (::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) continue;
    found.push_back(std::move(process));
  } while (::Process32NextW(snapshot.Get(), &entry));
  return found;
}

}  // namespace

// Waits up to graceMs for the processes to end by themselves, then terminates them for up to five
// more seconds. Each round takes a new list, so newcomers are included. With a grace of 0 the list
// is checked once before termination begins. False means some were still running at the end.
bool EndProcessesRunning(const std::wstring& executable, DWORD graceMs) {
  constexpr DWORD kGoneWaitMs = 5000;
  const std::wstring target = FullPathOf(executable);
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    std::vector<UniqueHandle> running = ProcessesRunning(target);
    if (running.empty()) return true;
    if (::GetTickCount64() - start >= graceMs) break;
    ::Sleep(50);
  }
  // Processes that do not end by themselves, and any that started meanwhile.
  const ULONGLONG ending = ::GetTickCount64();
  for (;;) {
    std::vector<UniqueHandle> running = ProcessesRunning(target);
    if (running.empty()) return true;
    if (::GetTickCount64() - ending >= kGoneWaitMs) return false;
    // All are told to end before any is waited for, so they shut down side by side. The wait
    // matters because TerminateProcess returns before the process is gone.
    for (const UniqueHandle& process : running) ::TerminateProcess(process.Get(), 1);
    for (const UniqueHandle& process : running) ::WaitForSingleObject(process.Get(), 500);
  }
}

HRESULT CreateShortcut(const std::string& targetPath, const std::string& linkPath, const char* arguments) {
  // Fails when the thread already uses COM in another mode. COM is usable then too, so the work
  // goes on, but only a successful call, S_FALSE included, may be balanced by CoUninitialize.
  const HRESULT init = ::CoInitialize(nullptr);
  HRESULT hr;
  {
    // The block around these pointers releases both interfaces before CoUninitialize runs;
    // releasing them afterwards could call into an unloaded library. Each step runs only if the
    // one before succeeded, so hr keeps the first error.
    ComPtr<IShellLinkW> link;
    hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid());
    if (SUCCEEDED(hr)) hr = link->SetPath(Utf8ToWideString(targetPath).c_str());
    if (SUCCEEDED(hr)) hr = link->SetDescription(L"Torvix");
    if (SUCCEEDED(hr) && arguments != nullptr) hr = link->SetArguments(Utf8ToWideString(arguments).c_str());
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(hr)) hr = link.As(file);
    if (SUCCEEDED(hr)) hr = file->Save(Utf8ToWideString(linkPath).c_str(), TRUE);
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return hr;
}

bool DeleteRegistryTree(const std::wstring& keyPath) {
  // DeleteTreeAt lengthens and shortens its argument while it works, so it gets a copy.
  std::wstring path = keyPath;
  return DeleteTreeAt(path);
}

// Removes the subkeys too, exactly like DeleteRegistryTree, and the path is likewise relative to
// HKEY_LOCAL_MACHINE.
bool DeleteRegistryKey(const std::wstring& keyPath) { return DeleteRegistryTree(keyPath); }

}  // namespace torvix
