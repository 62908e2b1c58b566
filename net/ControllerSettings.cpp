#include "net/ControllerSettings.h"

#include "net/ServerEndpoints.h"

namespace torvix {

IControllerSettings::Connection ControllerSettings::ReadConnection() {
  Connection connection;
  connection.controlHost = ServerEndpoints{}.controlHost;
  connection.controlPort = kControlServerPort;
  std::lock_guard<std::mutex> lock(mutex_);
  connection.addressToken = addressToken_;
  return connection;
}

void ControllerSettings::StoreAddressToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  addressToken_ = token;
}

}  // namespace torvix
