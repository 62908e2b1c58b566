// The control-server client's view of "settings.conf".
//
// Every operation takes the GlobalConfig's lock and loads the file first, so that what
// another part of the process (the session handler's settings changes) or another process
// (installation, update, replacement) wrote is seen; every change saves it again under the
// same lock. The GlobalConfig is shared with the session handler and must outlive this
// object; it is machine-wide for the service (a folder only administrators can write) and
// per user for a local background process (which runs as that user anyway).
//
// A file that cannot be read (another process holds it past the open retries) never costs
// the machine its address: the connection then uses the last token, server and proxy read
// successfully, nothing is saved over the unread file, and a token received meanwhile is
// saved at the next successful read.
//
// The control server's port is fixed in the product. Tests that run the real settings
// against a fake server on a port of its own hand that port to the constructor; nothing
// outside the process can change it.
//
// Any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "net/ControllerSeams.h"
#include "net/ServerEndpoints.h"

namespace torvix {

class GlobalConfig;

class ControllerSettings final : public IControllerSettings {
 public:
  explicit ControllerSettings(GlobalConfig& config, std::string controlPort = kControlServerPort);

  Connection ReadConnection() override;
  void StoreAddressToken(const std::string& token) override;
  std::string UnattendedPasswordHash() override;
  bool HasStartFlag(StartFlag flag) override;
  void ClearStartFlag(StartFlag flag) override;

  // The server host names: the keys of the file where set, else the built-in ones.
  ServerEndpoints Endpoints();

 private:
  // Called with the configuration lock held; false when the file could not be read.
  bool LoadLocked();

  GlobalConfig& config_;
  const std::string controlPort_;

  // What the last successful load said (under the configuration lock).
  std::string lastToken_;
  ServerEndpoints lastEndpoints_;
  ProxySettings lastProxy_;
  std::optional<std::string> unsavedToken_;
};

}  // namespace torvix
