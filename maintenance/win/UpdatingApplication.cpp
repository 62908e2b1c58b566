/*
 * Runs the updater process from start to end: it takes the update mutex, stops the background
 * process, shows a small window and starts the program again when done. A worker thread downloads
 * and installs while the first thread serves the window. The worker does not touch the window
 * directly but posts messages to it, through the atomic target_, which is null once the window is
 * gone. The outcome travels to the next background process through the saved configuration, so it
 * is recorded before the program is started.
 */
#include "maintenance/win/UpdatingApplication.h"

#include <sddl.h>

#include <memory>
#include <mutex>
#include <thread>

#include "core/ChannelRecords.h"
#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "core/win/Brushes.h"
#include "core/win/ProcessUtils.h"
#include "core/win/ServiceConnection.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/UpdateArguments.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/TlsContexts.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr int kLogoImageId = 105;
constexpr int kCloseCommand = 142;
constexpr int32_t kWindowWidth = 380;  // units
constexpr int32_t kWindowHeight = 240;
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// Opening the mutex by name succeeds only while some process holds a handle to it, so its
// existence shows that the process runs. The plain name covers this session, the "Global\" one all
// sessions.
bool BackgroundProcessRuns() {
  for (const wchar_t* name : {L"TorvixKVTServiceMutex", L"Global\\TorvixKVTServiceMutex"}) {
    UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name));
    if (mutex) return true;
  }
  return false;
}

// The background process ends on a stop request; its user processes end with their channels.
void StopBackgroundProcess(const UpdaterSeams& seams) {
  const DWORD waitMs = seams.stopWaitMs;
  if (!seams.stopBackgroundProcess || !BackgroundProcessRuns()) return;
  ServiceConnection connection;
  // The wait makes sense only on a connection that was made. A timeout is logged but does not stop
  // the update: replacing the file has retries of its own.
  if (connection.Connect(kProcessStopRequest) == kConnectDone && !connection.WaitWhileAlive(waitMs)) {
    TLOG(kLogWarning, "The background process did not end within %lu ms", waitMs);
  }
  connection.Close();
}

// The outcome for the next start of the background process, written over what the file
// holds now.
void RecordOutcome(GlobalConfig& config, bool updated) {
  std::lock_guard lock(config.mutex);
  // Loaded again because the file may have changed since RunUpdater read it; saving the older
  // values would undo such a change.
  config.Load();
  config.justUpdated = updated;
  // The two flags are set as a pair, so a flag left from an earlier update cannot contradict this
  // outcome.
  config.justUpdateFailed = !updated;
  if (!config.Save()) TLOG(kLogError, "The update's outcome could not be saved");
}

std::wstring OwnFolder() {
  const std::wstring self = GetSelfPath();
  const size_t slash = self.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : self.substr(0, slash);
}

void StartProgramAgain(const UpdaterOptions& options, const UpdaterSeams& seams) {
  // The same choice of folder as the client's when no other executable is set, so the program
  // started is the file that Install replaced.
  const std::wstring folder = seams.client.folder.empty() ? OwnFolder() : seams.client.folder;
  const std::wstring program = folder + L"\\" + Utf8ToWideString(options.targetName);
  if (!LaunchProgram(program, options.service ? "--service_start" : "--local_service")) {
    TLOG(kLogError, options.service ? "Could not start service %lu" : "Could not start local service %lu",
         ::GetLastError());
  }
}

// The update mutex with its rights, owned from the start; empty when it could not be made.
// `existed` tells that another updater holds it.
UniqueHandle CreateUpdateMutex(const std::wstring& name, bool& existed) {
  existed = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kUpdateMutexSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return UniqueHandle();
  }
  // Takes over the descriptor so that it is freed on return; the mutex keeps its rights without
  // it.
  UniqueLocalMemory owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle mutex(::CreateMutexW(&attributes, TRUE, name.c_str()));
  // For an existing mutex CreateMutexW still returns a handle but ignores the request for
  // ownership. Only this error code tells the two cases apart, so it is read at once.
  if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) existed = true;
  return mutex;
}

void RunMessageLoop(HWND window) {
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error; testing for zero alone would loop on the error.
    if (got == 0 || got == -1) return;
    // Gives the window dialog keys such as Tab. A message handled here must not be dispatched a
    // second time.
    if (::IsWindow(window) && ::IsDialogMessageW(window, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

UpdatingWindow::~UpdatingWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

// Builds the window, then the logo and the text, each with a layout rule. Only a missing main
// window is a failure; without the logo or the text the update still runs. The code after
// CreateWindowExW relies on hwnd being set during that call, which receives this object as its
// parameter.
bool UpdatingWindow::Create(HWND parent) {
  const UINT dpi = SystemWindowDpi(nullptr);
  if (::CreateWindowExW(0, kWindowClassName, L"Torvix v3.1", kWindowStyle, 300, 300, UnitsToPixels(kWindowWidth, dpi),
                        UnitsToPixels(kWindowHeight, dpi), parent, nullptr, ToolkitInstance(), this) == nullptr) {
    return false;
  }
  const auto container = [this](int32_t offset) { return ContainerAnchor(hwnd, offset); };
  if (picture_.Create(hwnd)) {
    logo_ = LoadBitmapFromResource(kLogoImageId);  // none: the box shows only its background
    picture_.SetBitmap(logo_.Get());
    layout_.AddRule(
        RuleFor(picture_.hwnd).Top(container(8)).Left(container(8)).Right(container(8)).Size(177, 110).Stretch(true, true));
  }
  status_ = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd, nullptr, ToolkitInstance(),
                              nullptr);
  if (status_ != nullptr) {
    LayoutRule rule = RuleFor(status_).Left(container(8)).Right(container(8)).Size(300, 60).Stretch(true, true);
    // The text hangs below the logo. Without one it takes the same place: 8 units above the logo,
    // 110 for its height and 8 between them make 126.
    rule.Top(picture_.hwnd != nullptr ? SiblingAnchor(picture_.hwnd, 8) : container(126));
    layout_.AddRule(rule);
  }
  // Comes after the rules, as the controls were created with no size and get their places from the
  // layout.
  layout_.SetDpi(GetWindowDpi(hwnd));
  SetStatus(kDownloading);
  // From here on the posting methods reach the window; before, they do nothing.
  target_ = hwnd;
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  if (picture_.hwnd != nullptr) ::InvalidateRect(picture_.hwnd, nullptr, TRUE);
  return true;
}

void UpdatingWindow::SetStatus(Status status) {
  if (status_ == nullptr) return;
  ::SetWindowTextW(status_, Utf8ToWideString(std::string_view(status == kInstalling ? kInstallingText : kDownloadingText)).c_str());
}

// Meant for the worker thread: posting returns at once, where sending would wait for the window's
// thread. The window is read once into a local, so the test and the call use the same value.
void UpdatingWindow::PostStatus(Status status) {
  if (HWND window = target_.load()) ::PostMessageW(window, kStatusMessage, status, 0);
}

void UpdatingWindow::PostClose() {
  if (HWND window = target_.load()) ::PostMessageW(window, WM_CLOSE, 0, 0);
}

LRESULT UpdatingWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      return 0;
    case WM_SIZE:
      layout_.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DPICHANGED:
      ::InvalidateRect(window, nullptr, TRUE);
      // The move can bring a WM_SIZE, whose branch uses the answer of GetWindowDpi. The dpi named
      // in this message is set afterwards and so has the last word.
      MoveToSuggestedRect(window, lParam);
      layout_.SetDpi(LOWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    case kStatusMessage:
      // A number other than kInstalling counts as downloading.
      SetStatus(wParam == kInstalling ? kInstalling : kDownloading);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCloseCommand) {
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      return 0;  // the executable is being replaced: Windows must not end the session now
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Cleared before the rest, so that the worker stops posting to a window that is going away.
      target_ = nullptr;
      logo_.Reset();
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int RunUpdater(HINSTANCE instance, const UpdaterOptions& options, const UpdaterSeams& seams) {
  // Checked before anything is touched: after a refusal the background process still runs and no
  // outcome is recorded.
  if (!IsAcceptableDownloadPath(options.downloadPath) || !IsAcceptableTargetName(options.targetName)) {
    TLOG(kLogError, "Update arguments refused");
    return 0;
  }
  GlobalConfig config(options.service, seams.config);
  const std::wstring mutexName =
      !seams.mutexName.empty() ? seams.mutexName : (options.service ? kServiceUpdateMutexName : kUpdateMutexName);
  bool another = false;
  UniqueHandle mutex = CreateUpdateMutex(mutexName, another);
  if (!mutex) {
    TLOG(kLogError, "Could not lock mutex %lu", ::GetLastError());
    // As after a failed update: the background process starts again and knows it failed.
    StopBackgroundProcess(seams);
    RecordOutcome(config, false);
    StartProgramAgain(options, seams);
    return 0;
  }
  // The other updater stops and restarts the background process itself, so this one leaves without
  // recording an outcome.
  if (another) {
    TLOG(kLogInfo, "Another update is running");
    return 0;
  }

  std::string host;
  {
    std::lock_guard lock(config.mutex);
    config.Load();
    host = ResolveServerEndpoints([&](const char* key) -> std::optional<std::string> {
             return config.ExtraValue(key);
           }).updateHost;
  }
  // Must precede the install, since an executable that is still running cannot be replaced.
  StopBackgroundProcess(seams);

  // Declared outside the branch because the worker uses the client through steps until it is
  // joined.
  std::unique_ptr<UpdateClientWin> ownClient;
  IUpdateSteps* steps = seams.steps;
  if (steps == nullptr) {
    if (!InitWinsock()) TLOG(kLogError, "Winsock could not be started");
    if (!InitTlsContexts()) TLOG(kLogError, "TLS could not be set up");
    ownClient = std::make_unique<UpdateClientWin>(host, seams.port, &config, seams.client);
    steps = ownClient.get();
  }

  InitDpiSupport();
  RegisterWindowClass(instance);
  UpdatingWindow window;
  const bool shown = window.Create(nullptr);
  if (!shown) TLOG(kLogWarning, "The updater window could not be created: %lu", ::GetLastError());
  std::thread worker = StartGuardedThread("UpdatingApplication", [&] {
    int result = steps->Download(options.downloadPath);
    // Install runs only on a complete download. Otherwise the download's own result is kept, so a
    // failed connection is logged as "Update failed 1".
    if (result == kUpdateDone) {
      window.PostStatus(UpdatingWindow::kInstalling);
      result = steps->Install(options.targetName);
    }
    RecordOutcome(config, result == kUpdateDone);
    if (result == kUpdateDone) {
      TLOG(kLogInfo, "Update successfully installed");
    } else {
      TLOG(kLogError, "Update failed %d", result);
    }
    window.PostClose();
  });
  if (shown) RunMessageLoop(window.hwnd);
  // Closing the window early does not cancel the update: the loop ends and this waits for the
  // worker. The wait is also needed because the worker uses local variables of this function by
  // reference.
  worker.join();

  ::ReleaseMutex(mutex.Get());
  // Released on the thread that owns it, and before the restart, so that the new process does not
  // find it held by this one.
  mutex.Reset();
  StartProgramAgain(options, seams);
  return 0;
}

}  // namespace torvix
