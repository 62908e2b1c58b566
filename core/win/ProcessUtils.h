// Process, session, rights, service, shortcut and registry helpers over the Windows
// interfaces. Stateless: every handle, token and environment block they open is closed
// before they return. None of them logs; callers decide what a failure means.
//
// Seams: every start of a copy of this program goes through the current IProcessLauncher
// and every elevation question through the current IRightsCheck. The product never
// replaces them; a test installs its own for its duration (ScopedProcessLauncher,
// ScopedRightsCheck) to record launches or to play a limited user, which Wine cannot be.
// Replace them only while no other thread launches (at test set-up and tear-down).
//
// Command lines are always "\"<program>\" <arguments>", built to their full length.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace torvix {

// ---- starting copies of the program ----

// Shell-executes `program` ("runas" when elevate is set), shown normally; `processId`
// (optional) receives the started process's id.
bool ShellLaunchProgram(const std::wstring& program, bool elevate, const std::string& arguments,
                        DWORD* processId = nullptr);

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Shell-executes this executable with "runas" when elevate is set, shown normally; without
  // it starts it without administrator rights (LaunchProgramWithoutElevation). True when a
  // process was started; false when the user declines the elevation prompt.
  virtual bool LaunchSelf(bool elevate, const std::string& arguments) = 0;
  // Creates this executable directly (handles inherited) and waits up to 5000 ms for it.
  virtual void RunSelfAndWait(const std::string& arguments) = 0;
  // From the service: starts `program` in the active console session, with the service's
  // own token (ownToken) or the token of the user logged on there, on "winsta0\default".
  virtual bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) = 0;
  // As SYSTEM: starts this executable with "--session" in the console session under the
  // token of that session's winlogon.exe.
  virtual bool StartSessionProcessAsSystem() = 0;
  // The same two starts, also reporting the started process's id (0 when it is not known),
  // so that the background process can tell the process it started from any other one.
  virtual bool LaunchSelfWithId(bool elevate, const std::string& arguments, uint32_t& processId) {
    processId = 0;
    return LaunchSelf(elevate, arguments);
  }
  virtual bool LaunchInConsoleSessionWithId(bool ownToken, const std::wstring& program, const std::string& arguments,
                                            uint32_t& processId) {
    processId = 0;
    return LaunchInConsoleSession(ownToken, program, arguments);
  }
  // Shell-executes another copy of this program (the updater's copy, the executable an
  // update replaced), not elevated, shown normally. True when a process was started.
  virtual bool LaunchProgram(const std::wstring& program, const std::string& arguments) {
    return ShellLaunchProgram(program, false, arguments);
  }
};

// The launcher that really starts processes.
IProcessLauncher& SystemProcessLauncher();
// The launcher in use (the system one unless a test installed another).
IProcessLauncher& CurrentProcessLauncher();
// Installs `launcher` (nullptr: the system one) and returns the one that was in use.
IProcessLauncher* SetProcessLauncher(IProcessLauncher* launcher);

class ScopedProcessLauncher {
 public:
  explicit ScopedProcessLauncher(IProcessLauncher& launcher) : previous_(SetProcessLauncher(&launcher)) {}
  ~ScopedProcessLauncher() { SetProcessLauncher(previous_); }
  ScopedProcessLauncher(const ScopedProcessLauncher&) = delete;
  ScopedProcessLauncher& operator=(const ScopedProcessLauncher&) = delete;

 private:
  IProcessLauncher* previous_;
};

// The product's calls; each goes through CurrentProcessLauncher().
bool LaunchSelf(bool elevate, const std::string& arguments);
void RunSelfAndWait(const std::string& arguments);
bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments);
// With the started process's id (0 when not known); `processId` may be null.
bool LaunchSelf(bool elevate, const std::string& arguments, uint32_t* processId);
bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments,
                            uint32_t* processId);
bool StartSessionProcessAsSystem();
bool LaunchProgram(const std::wstring& program, const std::string& arguments);

// The building blocks of the system launcher, for any program (tests start marker programs).
// Starts `program` without administrator rights, as LaunchSelf does when it is not asked to
// elevate. A process that has them (an administrator started the program elevated, and
// under Wine every process) hands the child a restricted form of its own token: the
// Administrators group only to deny, an ordinary user's privileges, medium integrity, and
// the same user, whose data folder and session objects the program's processes share (also
// when the elevation was granted under another administrator's name). CreateProcessAsUserW
// takes such a token from its own caller without further privileges. It tries the system's
// normal-user level, then the restriction by hand, then the limited twin of the logon token,
// each only when the system calls the result not elevated, and else falls back to the plain
// shell launch. A process without those rights, or running as SYSTEM (the service's own
// helpers), launches through the shell as before.
bool LaunchProgramWithoutElevation(const std::wstring& program, const std::string& arguments,
                                   DWORD* processId = nullptr);
void RunProgramAndWait(const std::wstring& program, const std::string& arguments, DWORD timeoutMs);
// Starts `program` under a primary copy of `token` (session id set to `session`, UI access
// asked for but not required), with the token's user environment when one can be built
// (required unless environmentOptional), on `desktop`.
bool LaunchWithToken(HANDLE token, DWORD session, const std::wstring& program, const std::string& arguments,
                     const wchar_t* desktop, DWORD creationFlags, bool inheritableToken, bool environmentOptional,
                     DWORD* processId = nullptr);
// The id of the last process named `imageName` (compared without case) in `session`,
// walking the process list from its second entry; 0 when there is none.
DWORD FindProcessInSession(const wchar_t* imageName, DWORD session);

// "\"<program>\" <arguments>"
std::wstring QuotedCommandLine(const std::wstring& program, const std::string& arguments);

// The full path of this executable.
std::wstring GetSelfPath();

// ---- rights and sessions ----

class IRightsCheck {
 public:
  virtual ~IRightsCheck() = default;
  virtual bool IsProcessElevated() = 0;
  virtual bool IsProcessElevatedById(DWORD processId) = 0;
};
IRightsCheck& SystemRightsCheck();
IRightsCheck* SetRightsCheck(IRightsCheck* check);  // nullptr: the system one; returns the previous

class ScopedRightsCheck {
 public:
  explicit ScopedRightsCheck(IRightsCheck& check) : previous_(SetRightsCheck(&check)) {}
  ~ScopedRightsCheck() { SetRightsCheck(previous_); }
  ScopedRightsCheck(const ScopedRightsCheck&) = delete;
  ScopedRightsCheck& operator=(const ScopedRightsCheck&) = delete;

 private:
  IRightsCheck* previous_;
};

// The current process token's elevation; false when it cannot be queried.
bool IsProcessElevated();
// The same for another process; false when it cannot be opened or its token not queried.
bool IsProcessElevatedById(DWORD processId);

// The id of the first active terminal-services session; 0 when there is none.
DWORD FindActiveSession();

// The user this process runs as; for "SYSTEM" the user of the active console session;
// empty when neither can be read. UTF-8.
std::string GetInteractiveUserName();

// ---- services ----

// The program's service, which runs the installed executable with "--service".
inline constexpr wchar_t kServiceName[] = L"TorvixService";

bool ServiceExists(const wchar_t* name);

// Starts the service when it exists; never creates one. False when it does not exist or
// could not be started (one that already runs counts as started).
bool StartExistingService(const wchar_t* name);

// Asks the service manager to stop the service and waits, at most `timeoutMs`, until it has
// stopped. True when it is stopped or does not exist.
bool StopServiceAndWait(const wchar_t* name, DWORD timeoutMs);

// Opens the service for starting, creating it when it does not exist (own process,
// automatic start, LocalSystem, command line "\"<this exe>\" <arguments>"); starts it.
// Errors are ignored.
void CreateAndStartService(const wchar_t* name, const std::string& arguments);

// Creates the service like CreateAndStartService; a service of that name that exists already
// is changed to that command line, automatic start and its own process. With failureActions
// sets restart, restart, none (reset after 7200 s, restarts after 5000 ms), with start starts
// it. True only when the service manager then holds exactly that configuration.
bool InstallService(const wchar_t* name, const std::wstring& program, const std::string& arguments, bool start,
                    bool failureActions);

// How InstallService hands the failure actions to the service manager. Wine keeps none, so
// tests put a recorder in front of the real call.
using FailureActionsWriter = bool (*)(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW& actions);
FailureActionsWriter SetFailureActionsWriter(FailureActionsWriter writer);  // nullptr: the real one
bool WriteFailureActions(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW& actions);  // the real one

// ---- files, shortcuts, registry, other processes ----

// Whether a file can be created and deleted in this executable's folder. Never leaves the
// probe file behind, also when deleting it fails.
bool IsInstallFolderWritable();
bool IsFolderWritable(const std::wstring& folder);

// For 2 s, repeatedly ends (exit code 1) every other process whose image name contains
// "Torvix" (case-sensitive), also those started meanwhile. Never the calling process.
void TerminateOtherInstances();
void TerminateOtherProcessesNamedLike(const std::wstring& fragment, DWORD durationMs);

// `path` made absolute; `path` itself when that fails.
std::wstring FullPathOf(const std::wstring& path);

// Waits, at most `graceMs`, until no other process runs `executable` (its full path, without
// regard to letter case), then ends (exit code 1) those that still do and waits a few seconds
// for them to be gone. True when none runs it any more. Never the calling process.
bool EndProcessesRunning(const std::wstring& executable, DWORD graceMs);

// A shell link at `linkPath` to `targetPath` with the description "Torvix" and, when given,
// the arguments. Returns the COM result. Paths UTF-8.
HRESULT CreateShortcut(const std::string& targetPath, const std::string& linkPath, const char* arguments);

// Deletes the key under HKEY_LOCAL_MACHINE with all its sub-keys. A missing key counts as
// deleted ("Key not found." on standard output).
bool DeleteRegistryTree(const std::wstring& keyPath);
bool DeleteRegistryKey(const std::wstring& keyPath);

}  // namespace torvix
