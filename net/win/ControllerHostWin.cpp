/*
 * Forwards the control-server client's requests to free functions; only StartUserProcess chooses
 * between two by service_.
 */
#include "net/win/ControllerHostWin.h"

#include "core/win/ProcessUtils.h"
#include "net/win/HardwareId.h"
#include "net/win/SessionHandler.h"

namespace torvix {

bool ControllerHostWin::StartUserProcess(const std::string& arguments) {
  if (service_) return LaunchInConsoleSession(false, GetSelfPath(), arguments);
  return LaunchSelf(false, arguments);
}

bool ControllerHostWin::LaunchUserProcesses(bool withoutUpdateDialog) {
  // Without the qualifier the name would find this member, which would call itself forever.
  return torvix::LaunchUserProcesses(withoutUpdateDialog);
}

MachineIds ControllerHostWin::ComputeMachineIds() { return torvix::ComputeMachineIds(); }

}  // namespace torvix
