// The control-server client's view of the process's settings.
//
// Until "settings.conf" is read by this build, the client runs on the built-in server
// endpoints, without a proxy, without unattended access and without one-shot start
// requests, and keeps the address token of its registration for the life of the process.
// Any thread.
#pragma once

#include <mutex>
#include <string>

#include "net/ControllerSeams.h"

namespace torvix {

class ControllerSettings final : public IControllerSettings {
 public:
  Connection ReadConnection() override;
  void StoreAddressToken(const std::string& token) override;
  std::string UnattendedPasswordHash() override { return {}; }
  bool HasStartFlag(StartFlag) override { return false; }
  void ClearStartFlag(StartFlag) override {}

 private:
  std::mutex mutex_;
  std::string addressToken_;
};

}  // namespace torvix
