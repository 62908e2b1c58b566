// What the control-server client starts and computes on a real machine.
//
// User processes are started for the interactive user: by the service in the console
// session under the token of the user logged on there, by a local background process as a
// plain (not elevated) start of this program. LaunchUserProcesses hands over to the free
// function of the session handler, which holds the one implementation (it follows the
// process's channel kind, which is the service's exactly when `service` is set). The machine identifiers come from the machine fingerprint (CPUID, system volume,
// WMI). Any thread.
#pragma once

#include <string>

#include "net/ControllerSeams.h"

namespace torvix {

class ControllerHostWin final : public IControllerHost {
 public:
  explicit ControllerHostWin(bool service) : service_(service) {}

  bool StartUserProcess(const std::string& arguments) override;
  bool LaunchUserProcesses(bool withoutUpdateDialog) override;
  MachineIds ComputeMachineIds() override;

 private:
  const bool service_;
};

}  // namespace torvix
