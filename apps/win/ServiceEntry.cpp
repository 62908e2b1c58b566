/*
 * Hosts the background work either as a Windows service or as a process in the user's session. As
 * a service, the dispatcher calls ServiceMain, which reports its progress and then stays in
 * RunBackground, while ServiceControlHandler passes stop and console events to the published
 * runner. The local role goes straight to RunBackground with no stop event. If its folder is not
 * writable, it starts a per-user copy of the program instead and ends.
 */
#include "apps/win/ServiceEntry.h"

#include <shellapi.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "apps/win/BackgroundRunner.h"
#include "apps/win/Main.h"
#include "apps/win/DialogApplication.h"
#include "apps/win/PendingRoles.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

// `lock` guards the status record and `runnerLock` the runner pointer. No function here holds both
// at once, which rules out a deadlock between them.
struct ServiceState {
  std::mutex lock;
  SERVICE_STATUS status{};
  SERVICE_STATUS_HANDLE handle = nullptr;
  UniqueHandle stopEvent;
  // The running background work. The control handler calls it under runnerLock, and the
  // service's main thread takes it away under that lock before destroying it, so a STOP or a
  // session change that arrives while the work ends never reaches a destroyed object.
  std::mutex runnerLock;
  IBackgroundRunner* runner = nullptr;
};

// The service callbacks are registered without a context pointer, so they reach the shared state
// through this function.
ServiceState& Service() {
  static ServiceState state;
  return state;
}

// Calls `action` on the running background work, if there is one.
template <typename Action>
void WithRunner(Action action) {
  // The action runs with the lock held, so SetRunner(nullptr) waits for it to finish. An action
  // must not come back into WithRunner or SetRunner, as the mutex is not recursive.
  ServiceState& s = Service();
  std::lock_guard guard(s.runnerLock);
  if (s.runner != nullptr) action(*s.runner);
}

void SetRunner(IBackgroundRunner* runner) {
  ServiceState& s = Service();
  std::lock_guard guard(s.runnerLock);
  s.runner = runner;
}

// The status is kept after it is reported, because the control handler reads the current state
// from it.
void Report(DWORD state, DWORD accepted, DWORD exitCode, DWORD checkpoint) {
  ServiceState& s = Service();
  std::lock_guard guard(s.lock);
  s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.status.dwCurrentState = state;
  s.status.dwControlsAccepted = accepted;
  s.status.dwWin32ExitCode = exitCode;
  s.status.dwServiceSpecificExitCode = 0;
  s.status.dwCheckPoint = checkpoint;
  s.status.dwWaitHint = 0;
  ::SetServiceStatus(s.handle, &s.status);
}

DWORD WINAPI ServiceControlHandler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
  ServiceState& s = Service();
  if (control == SERVICE_CONTROL_STOP) {
    DWORD current;
    {
      // Released before Report, which takes the same lock.
      std::lock_guard guard(s.lock);
      current = s.status.dwCurrentState;
    }
    // A STOP counts only while the service is running. A second one finds SERVICE_STOP_PENDING and
    // changes nothing.
    if (current != SERVICE_RUNNING) return NO_ERROR;
    // Reported before the work is told to end; the other way round, ServiceMain could report
    // SERVICE_STOPPED first and have it overwritten by the pending state.
    Report(SERVICE_STOP_PENDING, 0, 0, 4);
    ::SetEvent(s.stopEvent.Get());
    WithRunner([](IBackgroundRunner& runner) { runner.Stop(); });
  } else if (control == SERVICE_CONTROL_SESSIONCHANGE && eventType == WTS_CONSOLE_DISCONNECT) {
    WithRunner([](IBackgroundRunner& runner) { runner.OnConsoleDisconnect(); });
  }
  return NO_ERROR;
}

// Runs the background work until it ends. A STOP that arrived while the runner was being
// made is seen through the stop event.
DWORD RunBackground(bool service, HANDLE stopEvent) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::unique_ptr<IBackgroundRunner> runner = CreateBackgroundRunner(service);
  runner->Start();
  SetRunner(runner.get());
  // The runner is published before the event is checked, while the handler sets the event before
  // it looks for the runner. Whichever way the two interleave, at least one side calls Stop. Both
  // may do so, so Stop has to bear a second call.
  if (stopEvent != nullptr && ::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) runner->Stop();
  const DWORD code = runner->WaitUntilEnded();
  SetRunner(nullptr);
  return code;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  ServiceState& s = Service();
  // Report needs this handle, so without it there is no way to tell the service manager anything.
  s.handle = ::RegisterServiceCtrlHandlerExW(kServiceName, ServiceControlHandler, nullptr);
  if (s.handle == nullptr) return;
  Report(SERVICE_START_PENDING, 0, 0, 0);
  // Manual reset, so the event stays set from the STOP until RunBackground looks at it, however
  // long the runner takes to be made.
  s.stopEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s.stopEvent) {
    Report(SERVICE_STOPPED, 0, ::GetLastError(), 1);
    return;
  }
  InitLog(false, log_tag::kGlobalService);
  WriteLog("Main", kLogInfo, "Service started");
  // From here on controls can arrive, although the runner does not exist yet; the stop event
  // bridges that gap.
  Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SESSIONCHANGE, 0, 0);

  ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  // Set before the runner is created, so that the work sees the machine-wide setting from its
  // start.
  machineWideChannel = true;
  RunBackground(true, s.stopEvent.Get());

  s.stopEvent.Reset();
  Report(SERVICE_STOPPED, 0, 0, 3);
}

// The per-user copy that a local background process runs from when the program's own
// folder is not writable (so that it can update itself).
constexpr char kDownloadMessage[] =
    "Torvix kann nicht aktuell gehalten werden. Bitte Torvix erneut herunterladen: ";
constexpr char kDownloadPage[] = "https://torvix.example/download";

// Joins the major and minor file version into one number: major 3 and minor 1 give 3 + 1 / 10.0 =
// 3.1. A file without readable version information gives 0.0 and so counts as older than any real
// version.
double FileVersionOf(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return 0.0;
  std::string block(size, '\0');
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return 0.0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) return 0.0;
  return HIWORD(info->dwFileVersionMS) + LOWORD(info->dwFileVersionMS) / 10.0;
}

// The copy is started with "--no_service_start", so it goes on to a local background process
// without trying the service. Each failure before that shows the download message and ends with 0.
int RunFromPerUserCopy() {
  std::string copy;
  const std::wstring self = GetSelfPath();
  const std::string message = std::string(kDownloadMessage) + kDownloadPage;
  if (!GetAppDataFilePath(copy, false, "local_install\\Torvix.exe")) {
    ShowStandaloneInfo(message.c_str());
    return 0;
  }
  const std::wstring wideCopy = Utf8ToWideString(copy);
  // This already is the copy and its folder is still not writable; starting it once more would
  // repeat without end.
  if (::lstrcmpiW(wideCopy.c_str(), self.c_str()) == 0) {
    ShowStandaloneInfo(message.c_str());
    return 0;
  }
  const bool exists = ::GetFileAttributesW(wideCopy.c_str()) != INVALID_FILE_ATTRIBUTES;
  // A missing copy or one below 3.1 is written from this executable: version 3.0 is overwritten,
  // 3.1 is left as it is.
  if (!exists || FileVersionOf(wideCopy) < 3.1) {
    if (!::CopyFileW(self.c_str(), wideCopy.c_str(), FALSE)) {
      ShowStandaloneInfo(message.c_str());
      return 0;
    }
  }
  ::ShellExecuteW(nullptr, nullptr, wideCopy.c_str(), L"--no_service_start", nullptr, SW_SHOWNORMAL);
  return 0;
}

}  // namespace

int RunServiceDispatcher() {
  // The service table takes a pointer to writable characters, so the name is an array rather than
  // a literal.
  static wchar_t name[] = L"TorvixService";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return static_cast<int>(::GetLastError());
  return 0;
}

int RunLocalServiceRole(HINSTANCE) {
  // Checked before the log is opened or any flag is changed, since this process then only hands
  // over.
  if (!IsInstallFolderWritable()) return RunFromPerUserCopy();
  InitLog(true, log_tag::kLocalService);
  WriteLog("Main", kLogInfo, "Service started");
  ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  // RunMode may have found an installed service; this process acts as the local one regardless.
  serviceInstalled = false;
  machineWideChannel = false;
  return static_cast<int>(RunBackground(false, nullptr));
}

}  // namespace torvix
