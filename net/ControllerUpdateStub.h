// The update client while this build cannot update itself: it knows the update server (the
// "update_server" setting or the built-in one) that the real client will download from, but
// an update request from the control server is only logged and counts as an updater that
// could not be started, so the client waits its minute and reconnects.
#pragma once

#include <string>
#include <utility>

#include "core/Log.h"
#include "net/ControllerSeams.h"

namespace torvix {

class ControllerUpdateStub final : public IUpdateClient {
 public:
  explicit ControllerUpdateStub(std::string updateHost) : updateHost_(std::move(updateHost)) {}
  int StartUpdater(bool, const std::string&) override {
    TLOG(kLogWarning, "Updating from %s is not available in this build", updateHost_.c_str());
    return 0;
  }
  void Cleanup() override {}

 private:
  const std::string updateHost_;
};

}  // namespace torvix
