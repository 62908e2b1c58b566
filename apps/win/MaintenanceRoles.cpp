// The short maintenance modes that stop the background process over the local channel
// before they install, remove, replace or update the program. Each connects as a stop
// request; the background process ends on it, which ends the channel.
#include <windows.h>

#include "apps/win/MaintenanceRoles.h"

#include "apps/win/Main.h"
#include "apps/win/DialogApplication.h"
#include "apps/win/PendingRoles.h"
#include "core/ChannelRecords.h"
#include "core/win/ProcessUtils.h"
#include "core/win/ServiceConnection.h"

namespace torvix {
namespace {

constexpr DWORD kStopWaitMs = 5000;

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
  ShowStandaloneInfo(UninstallProgram() ? "Torvix wurde entfernt." : "Torvix konnte nicht entfernt werden.");
  return 0;
}

int RunServiceReplaceLocalRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--service_replace_local");
    return 0;
  }
  if (!ServiceMutexExists()) return 0;
  ServiceConnection connection;
  if (connection.Connect(kProcessStopRequest) != kConnectDone) return 0;
  const bool ended = connection.WaitWhileAlive(kStopWaitMs);
  connection.Close();
  if (!ended) return 0;
  SetMachineWideStartFlag("start_frontend");
  CreateAndStartService(kServiceName, "--service");
  return 0;
}

int RunInstallRole() {
  if (!IsProcessElevated()) {
    LaunchSelf(true, "--install");
    return 0;
  }
  // A background process must exist to take the request, so that none runs on while the
  // program's files are replaced.
  if (!ServiceMutexExists()) RunSelfAndWait("--local_service");
  ServiceConnection connection;
  if (connection.Connect(kProcessInstall) != kConnectDone) return 0;
  connection.WaitWhileAlive(INFINITE);
  connection.Close();
  ::Sleep(2000);
  if (InstallProgram()) {
    SetMachineWideStartFlag("just_installed");
    CreateAndStartService(kServiceName, "--service");
  } else {
    UninstallProgram();
    ShowStandaloneInfo("Torvix konnte nicht installiert werden.");
  }
  return 0;
}

int RunUpdaterRole(HINSTANCE instance, bool serviceFlavour, const std::string& download, const std::string& installedName) {
  if (ServiceMutexExists()) {
    ServiceConnection connection;
    if (connection.Connect(kProcessStopRequest) == kConnectDone) connection.WaitWhileAlive(INFINITE);
    connection.Close();
  }
  return RunUpdaterWindow(instance, serviceFlavour, download, installedName);
}

}  // namespace torvix
