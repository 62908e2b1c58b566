#include "net/ControllerLink.h"

#include <climits>

namespace torvix {

void SocketControlLink::SetProxy(const ProxySettings& proxy) {
  socket_.SetProxy(proxy.host, proxy.port, proxy.user, proxy.password);
}

void SocketControlLink::ClearProxy() { socket_.SetProxyEnabled(false); }

int SocketControlLink::Connect(const std::string& host, const std::string& port, const SetupLimit& limit) {
  socket_.LimitSetup(limit);
  return socket_.Connect(host, port, kProtocolTcp);
}

int SocketControlLink::Send(const uint8_t* data, size_t length) { return socket_.Send(data, length); }

int SocketControlLink::Receive(uint8_t* buffer, size_t capacity) {
  // A count must fit the result; the reader asks for at most what one message needs.
  return socket_.Receive(buffer, capacity > INT_MAX ? INT_MAX : capacity);
}

void SocketControlLink::Close() { socket_.Close(); }

}  // namespace torvix
