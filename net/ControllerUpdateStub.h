// The update client while this build cannot update itself: an update request from the
// server is logged and counts as an updater that could not be started, so the client waits
// its minute and reconnects.
#pragma once

#include "core/Log.h"
#include "net/ControllerSeams.h"

namespace torvix {

class ControllerUpdateStub final : public IUpdateClient {
 public:
  int StartUpdater(bool, const std::string&) override {
    TLOG(kLogWarning, "Updating is not available in this build");
    return 0;
  }
  void Cleanup() override {}
};

}  // namespace torvix
