// The control-server connection over one of the program's sockets (in the product a TLS
// socket over a Winsock socket). The socket must allow Close from any thread while another
// thread is blocked in Receive, as the TLS socket does; it is not owned.
#pragma once

#include "net/ControllerSeams.h"
#include "net/NetworkSocket.h"

namespace torvix {

class SocketControlLink final : public IControlLink {
 public:
  explicit SocketControlLink(INetworkSocket& socket) : socket_(socket) {}
  void SetProxy(const ProxySettings& proxy) override;
  void ClearProxy() override;
  int Connect(const std::string& host, const std::string& port, const SetupLimit& limit) override;
  int Send(const uint8_t* data, size_t length) override;
  int Receive(uint8_t* buffer, size_t capacity) override;
  void Close() override;

 private:
  INetworkSocket& socket_;
};

}  // namespace torvix
