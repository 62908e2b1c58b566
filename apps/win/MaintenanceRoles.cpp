// The short maintenance modes that stop the background process over the local channel
// before they install, remove, replace or update the program (the updater stops it itself,
// once it holds the update mutex). Each connects as a stop
// request; the background process ends on it, which ends the channel.
#include <windows.h>

#include "apps/win/MaintenanceRoles.h"

#include <mutex>

#include "apps/win/DialogApplication.h"
#include "apps/win/Main.h"
#include "apps/win/PendingRoles.h"
#include "core/ChannelRecords.h"
#include "core/ConfigFiles.h"
#include "core/win/ProcessUtils.h"
#include "core/win/AppFolders.h"
#include "core/win/ServiceConnection.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "core/Log.h"
#include "maintenance/win/Installer.h"
#include "maintenance/win/UpdatingApplication.h"

namespace torvix {
namespace {

constexpr DWORD kStopWaitMs = 5000;
// Installing over a running installation: how long the background process may take to end
// on the request, and its user processes after it.
constexpr DWORD kInstallStopWaitMs = 20000;
constexpr DWORD kProgramEndWaitMs = 10000;
// How long a local background process started for the request may take to open its channel.
constexpr DWORD kLocalStartWaitMs = 20000;

// A one-shot request to the service's next start, in the machine-wide settings.
bool SetMachineWideStartFlag(bool GlobalConfig::*flag) {
  GlobalConfig config(true);
  std::lock_guard lock(config.mutex);
  config.Load();
  config.*flag = true;
  return config.Save();
}

// A local background process from this executable, for a request to reach: started, then
// waited for until its channel is open (it has taken the service mutex), or it ended, or the
// time is up.
void StartLocalBackgroundProcess() {
  uint32_t id = 0;
  if (!LaunchSelf(false, "--local_service", &id)) return;
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
  const ULONGLONG start = ::GetTickCount64();
  while (!ServiceMutexExists() && ::GetTickCount64() - start < kLocalStartWaitMs) {
    if (process && ::WaitForSingleObject(process.Get(), 50) == WAIT_OBJECT_0) return;
    if (!process) ::Sleep(50);
  }
}

// The user's processes end once their channels to the background process have closed;
// whatever still runs from the installed executable after a while (a window that outlives
// its channel, a process started meanwhile) holds it, and it could be neither replaced nor
// removed: that is ended.
void EndInstalledProcesses() {
  std::string installFolder;
  if (GetInstallFolder(installFolder)) {
    EndProcessesRunning(Utf8ToWideString(installFolder) + kInstalledExeName, kProgramEndWaitMs);
  }
}

}  // namespace

int RunExitRole() {
  ServiceConnection connection;
  if (connection.Connect(kProcessStopRequest) == kConnectDone) connection.WaitWhileAlive(INFINITE);
  return 0;
}

int RunUninstallGoRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--uninstall_go");
    return 0;
  }
  if (ServiceMutexExists()) {
    ServiceConnection connection;
    if (connection.Connect(kProcessStopRequest) != kConnectDone) {
      TerminateOtherInstances();
    } else if (!connection.WaitWhileAlive(kStopWaitMs)) {
      connection.Close();
      TerminateOtherInstances();
    } else {
      connection.Close();
    }
  }
  ::Sleep(1000);
  EndInstalledProcesses();
  ShowStandaloneInfo(UninstallProgram() ? "Torvix wurde entfernt." : "Torvix konnte nicht entfernt werden.");
  return 0;
}

int RunUninstallRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--uninstall");
    return 0;
  }
  StartUninstallerCopy();
  return 0;
}

int RunServiceReplaceLocalRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--service_replace_local");
    return 0;
  }
  // Only an installed service replaces the local background process: nothing is stopped for
  // a service that is not there.
  if (!ServiceMutexExists() || !ServiceExists(kServiceName)) return 0;
  ServiceConnection connection;
  if (connection.Connect(kProcessStopRequest) != kConnectDone) return 0;
  const bool ended = connection.WaitWhileAlive(kStopWaitMs);
  connection.Close();
  if (!ended) return 0;
  SetMachineWideStartFlag(&GlobalConfig::startFrontend);
  StartExistingService(kServiceName);
  return 0;
}

int RunInstallRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--install");
    return 0;
  }
  // The installed executable cannot install itself; nothing is stopped for it.
  if (IsInstalledExecutable(GetSelfPath())) {
    ShowStandaloneInfo("Torvix konnte nicht installiert werden.");
    return 0;
  }
  // A background process must exist to take the request, so that none runs on while the
  // program's files are replaced.
  if (!ServiceMutexExists()) StartLocalBackgroundProcess();
  ServiceConnection connection;
  if (connection.Connect(kProcessInstall) != kConnectDone) return 0;
  const bool ended = connection.WaitWhileAlive(kInstallStopWaitMs);
  connection.Close();
  // The service counts as stopped once the service manager says so; one that did not end on
  // the request is stopped through it (a service whose process is ended counts as failed and
  // is started again). A local background process that did not end is ended as the
  // uninstaller ends it.
  StopServiceAndWait(kServiceName, kInstallStopWaitMs);
  if (!ended) TerminateOtherInstances();
  EndInstalledProcesses();
  // A failed installation has removed what it made of a fresh one and left one that was
  // there before complete: that one's service runs again.
  const bool installed = InstallProgram();
  if (installed) SetMachineWideStartFlag(&GlobalConfig::justInstalled);
  StartExistingService(kServiceName);
  if (!installed) ShowStandaloneInfo("Torvix konnte nicht installiert werden.");
  return 0;
}

int RunUpdaterRole(HINSTANCE instance, bool serviceFlavour, const std::string& download, const std::string& installedName) {
  // The per-user log also for the service's updater, which runs on the user's desktop.
  InitLog(true, log_tag::kUpdater);
  UpdaterOptions options;
  options.service = serviceFlavour;
  options.downloadPath = download;
  options.targetName = installedName;
  return RunUpdater(instance, options);
}

}  // namespace torvix
