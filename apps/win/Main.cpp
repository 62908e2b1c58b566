/*
 * Turns the command line into the one role this process plays and runs that role to its end.
 * RunMode gives up at once while the update mutex exists, prepares the process, then hands over to
 * a role function or to DefaultStart. DefaultStart decides between opening the main window here
 * and first getting a background process going, as the service or as a local process. Whether a
 * background process is there is judged by its named mutex alone.
 */
#include "apps/win/Main.h"

#include <clocale>

#include "apps/win/ControllerApplication.h"
#include "apps/win/DebugEncodeDecodeTool.h"
#include "apps/win/DeviceViewerApplication.h"
#include "apps/win/DialogApplication.h"
#include "apps/win/LocalSettingsApplication.h"
#include "apps/win/MainApplication.h"
#include "apps/win/MaintenanceRoles.h"
#include "apps/win/PendingRoles.h"
#include "apps/win/SessionApplication.h"
#include "apps/win/ServiceEntry.h"
#include "apps/win/SettingsApplication.h"
#include "apps/win/TrayApplication.h"
#include "apps/win/UpdateDoneWindow.h"
#include "core/Log.h"
#include "core/ModeTable.h"
#include "core/ProcessFlags.h"
#include "core/ThreadGuard.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

// The global name is tried first, so "TorvixKVTUpdate" is looked up as "Global\TorvixKVTUpdate"
// and then as given. The handle closes before the return, so the probe does not itself keep the
// mutex in existence.
bool NamedMutexExists(const wchar_t* name) {
  wchar_t global[128];
  FormatWide2048(global, L"Global\\%ls", name);
  for (const wchar_t* candidate : {static_cast<const wchar_t*>(global), name}) {
    UniqueHandle m(::OpenMutexW(SYNCHRONIZE, FALSE, candidate));
    if (m) return true;
  }
  return false;
}

bool UpdateRunning() { return NamedMutexExists(L"TorvixKVTUpdate"); }

}  // namespace

// The plain name is looked up in the caller's own session namespace, the "Global\" one across
// sessions; a mutex in either place counts.
bool ServiceMutexExists() {
  for (const wchar_t* name : {L"TorvixKVTServiceMutex", L"Global\\TorvixKVTServiceMutex"}) {
    UniqueHandle m(::OpenMutexW(SYNCHRONIZE, FALSE, name));
    if (m) return true;
  }
  return false;
}

void StartFrontendWhenServiceReady() {
  for (int attempt = 0;; ++attempt) {
    if (ServiceMutexExists()) break;
    // Gives up after the 80th failed probe, which means 79 sleeps or about 7.9 seconds; neither
    // the window nor the tray is started then.
    if (attempt + 1 >= 80) return;
    ::Sleep(100);
  }
  LaunchSelf(false, "--app");
  LaunchSelf(false, "--tray");
}

// With a background process present, this process becomes the main window. Otherwise it starts
// one, preferring the installed service, and leaves the window and the tray to processes of their
// own.
int DefaultStart(HINSTANCE instance, bool startService) {
  if (ServiceMutexExists()) {
    const int result = RunMainWindowRole(instance);
    // The running background process is older than this program. An installed service is replaced
    // through the elevated install; a local one is asked to end, and that is waited for, so that
    // the fresh start does not meet it again.
    if (result == kMainWindowRefusedAsNewer) {
      if (serviceInstalled) {
        ShowStandaloneInfo("Die veraltete Version von Torvix muss aktualisiert werden.");
        LaunchSelf(true, "--install");
      } else {
        RunSelfAndWait("--exit");
        LaunchSelf(false, "");
      }
    }
    return 0;
  }
  if (startService && ServiceExists(kServiceName)) {
    if (IsProcessElevated()) {
      StartExistingService(kServiceName);
      ::Sleep(2000);
      StartFrontendWhenServiceReady();
      return 0;
    }
    // Without elevation the service is started by an elevated helper. If that helper cannot be
    // launched, control falls through to the local background process.
    if (LaunchSelf(true, "--service_start")) {
      StartFrontendWhenServiceReady();
      return 0;
    }
  }
  LaunchSelf(false, "--local_service");
  // From a folder that is not writable, the local process hands over to a per-user copy, whose own
  // default start opens the window and the tray. Opening them here as well would start them twice.
  if (IsInstallFolderWritable()) StartFrontendWhenServiceReady();
  return 0;
}

int RunMode(const std::vector<std::wstring>& args, HINSTANCE instance) {
  if (UpdateRunning()) return 0;

  // msvcrt has no UTF-8 locale; nothing depends on this call succeeding, because every
  // conversion goes through the explicit UTF-8 helpers.
  std::setlocale(LC_ALL, ".UTF8");
  // Must be set before the dispatch below, because DefaultStart reads it to choose between
  // reinstalling and a plain restart.
  serviceInstalled = ServiceExists(kServiceName);
  InstallControlClasses();
  if (!InitComAndWic()) {
    ::MessageBoxW(nullptr, L"Error initializing wic factory", L"Error", MB_OK);
    return 0;
  }

  std::vector<std::string> utf8;
  utf8.reserve(args.size());
  for (const std::wstring& a : args) utf8.push_back(WideToUtf8String(a));
  const Mode mode = FindMode(utf8);
  // Element 0 is the program path and element 1 the mode, so the parameters begin at element 2.
  // With three elements, `second` is the last one and `third` stays empty. Only the updater modes
  // use them.
  const std::string second = utf8.size() > 2 ? utf8[2] : std::string();
  const std::string third = utf8.size() > 3 ? utf8[3] : std::string();

  switch (mode) {
    case Mode::kDefaultStart: return DefaultStart(instance, true);
    case Mode::kDebug: return 0;
    // A crash in a report window only dumps: relaunching it would repeat the crash for ever.
    case Mode::kProblemReport:
      DisableCrashRelaunch();
      return RunProblemReportRole(instance, false);
    case Mode::kCrashReport:
      DisableCrashRelaunch();
      return RunProblemReportRole(instance, true);
    case Mode::kNoServiceStart: return DefaultStart(instance, false);
    case Mode::kLocalService: return RunLocalServiceRole(instance);
    case Mode::kService: return RunServiceDispatcher();
    case Mode::kSessionElevator: return RunSessionElevatorRole();
    case Mode::kDebugEncodeDecode: return RunEncodeDecodeToolRole(instance);
    case Mode::kDeviceViewer: return RunDeviceViewerRole(instance);
    case Mode::kTray: return RunTrayRole(instance);
    case Mode::kSession:
      ::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS);
      return RunHostSideRole(instance);
    case Mode::kController: return RunViewerRole(instance);
    // The refusal result is dropped here; only DefaultStart acts on it.
    case Mode::kApp:
      RunMainWindowRole(instance);
      return 0;
    case Mode::kDisplay: return RunDisplayRole(instance);
    case Mode::kSettings: return RunSettingsRole(instance);
    case Mode::kLocalSettings: return RunLocalSettingsRole(instance);
    case Mode::kInstall: return RunInstallRole();
    case Mode::kUninstall: return RunUninstallRole();
    case Mode::kServiceReplaceLocal: return RunServiceReplaceLocalRole();
    case Mode::kExit: return RunExitRole();
    case Mode::kUninstallGo: return RunUninstallGoRole();
    case Mode::kServiceStart:
      // The helper end of the elevated launches in DefaultStart and kInstallDone. Without
      // elevation it does nothing rather than launching itself again.
      if (IsProcessElevated()) StartExistingService(kServiceName);
      return 0;
    case Mode::kUpdateDialog: return RunUpdateDialogRole(instance);
    case Mode::kInstallDialog: return RunInstallDialogRole(instance);
    case Mode::kUpdatingService: return RunUpdaterRole(instance, true, second, third);
    case Mode::kUpdatingPortable: return RunUpdaterRole(instance, false, second, third);
    // Prefers the service, directly or through the elevated helper, and falls back to a local
    // background process when there is no service or the helper cannot be launched.
    case Mode::kInstallDone:
      if (ServiceExists(kServiceName)) {
        if (IsProcessElevated()) {
          StartExistingService(kServiceName);
          return 0;
        }
        if (LaunchSelf(true, "--service_start")) return 0;
      }
      LaunchSelf(false, "--local_service");
      return 0;
    case Mode::kUpdateDone:
      if (ServiceExists(kServiceName) && IsProcessElevated()) {
        StartExistingService(kServiceName);
      } else {
        LaunchSelf(false, "--local_service");
      }
      return 0;
  }
  return 0;
}

}  // namespace torvix
