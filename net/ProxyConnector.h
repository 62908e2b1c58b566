// The proxy handshakes: turn a connection to a proxy into a tunnel to the real target.
//
// NetworkSocketWin::Connect builds one connector over the socket it has just connected to
// the proxy, calls Connect once on its own thread and destroys it. A connector only talks
// through the socket's Send/Receive/ParseIPv4/ParseIPv6; it neither owns nor closes the
// socket (on failure the socket's owner closes it). After 0 the socket carries the
// target's byte stream and not one byte of it has been read.
//
// Results: 0 tunnel up, -5 proxy error (also anything the proxy says that does not fit the
// protocol, a line longer than the work buffer, a name/user/password over 255 bytes, and a
// set-up given up while waiting for the proxy: the socket's SetupLimit passed or cancelled),
// -6 authentication refused or access forbidden, -7 authentication required.
//
// Log lines: every HTTP answer that is neither 200, 403 nor 407 (a status line cut short by
// the end of the connection included) as "Unknown proxy error code: %d" (Error), a line
// longer than the work buffer once (Warning); a set-up given up writes nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/NetworkSocket.h"

namespace torvix {

class ProxyConnector {
 public:
  ProxyConnector(INetworkSocket& socket, std::string_view host, std::string_view port, std::string_view user,
                 std::string_view password);
  virtual ~ProxyConnector() = default;
  ProxyConnector(const ProxyConnector&) = delete;
  ProxyConnector& operator=(const ProxyConnector&) = delete;

  virtual SocketResult Connect() = 0;

 protected:
  static constexpr size_t kWorkBufferSize = 4096;

  // Receives until exactly `length` bytes are in `out`; false as soon as a Receive fails.
  bool ReadExactly(uint8_t* out, size_t length);
  // Whether the set-up was given up (the limit passed or cancelled) rather than answered.
  bool GivenUp() const { return socket_.GetSetupLimit().GivenUp(); }

  INetworkSocket& socket_;
  std::string host_;
  std::string port_;
  std::string user_;
  std::string password_;
};

// SOCKS version 5 with user/password authentication.
class SOCKSProxyConnector final : public ProxyConnector {
 public:
  using ProxyConnector::ProxyConnector;
  SocketResult Connect() override;

 private:
  SocketResult Authenticate();
  uint8_t buffer_[kWorkBufferSize] = {};
};

// HTTP/1.1 CONNECT with optional Basic proxy authentication.
class HTTPProxyConnector final : public ProxyConnector {
 public:
  HTTPProxyConnector(INetworkSocket& socket, std::string_view host, std::string_view port, std::string_view user,
                     std::string_view password);
  SocketResult Connect() override;

 private:
  enum class LineEnd { kComplete, kCut, kTooLong };
  // Reads one CR LF terminated line byte by byte into buffer_; `length` is what arrived (the
  // CR LF included). kCut: a Receive failed first. kTooLong: the line does not fit the buffer,
  // and reading stops there.
  LineEnd ReadLine(size_t& length);
  char buffer_[kWorkBufferSize] = {};
  std::string credential_;  // base64 of "user" or "user:password"; empty without a user
};

// The status code of an HTTP status line: the second whitespace-separated field read as a
// decimal number, -1 when there is none.
int ParseHttpStatusCode(std::string_view line);

}  // namespace torvix
