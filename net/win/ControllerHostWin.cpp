#include "net/win/ControllerHostWin.h"

#include "core/win/ProcessUtils.h"
#include "net/win/HardwareId.h"

namespace torvix {

bool ControllerHostWin::StartUserProcess(const std::string& arguments) {
  if (service_) return LaunchInConsoleSession(false, GetSelfPath(), arguments);
  return LaunchSelf(false, arguments);
}

// The processes a user sees after an update: the tray (and, locally, the main window),
// with the notice about the update unless it is not wanted. Every start is tried; true only
// when all of them succeeded.
bool ControllerHostWin::LaunchUserProcesses(bool withoutUpdateDialog) {
  bool all = true;
  if (service_) {
    if (!withoutUpdateDialog) all &= StartUserProcess("--update_dialog");
    all &= StartUserProcess("--tray");
    return all;
  }
  all &= StartUserProcess("--app");
  all &= StartUserProcess("--tray");
  if (!withoutUpdateDialog) all &= StartUserProcess("--update_dialog");
  return all;
}

MachineIds ControllerHostWin::ComputeMachineIds() { return torvix::ComputeMachineIds(); }

}  // namespace torvix
