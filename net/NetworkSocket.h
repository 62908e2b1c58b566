// The one socket abstraction every connection of the program goes through.
//
// A socket is created unconnected, optionally given proxy settings (SetProxy), connected once
// with Connect (or made a listener with Listen), used, and closed with Close; Close may be
// called again on a closed socket, and a closed socket may be connected again (the proxy
// settings stay). Every operation blocks; failures are SocketResult codes, nothing throws.
//
// The set-up of a connection (TCP connect, proxy exchange, TLS handshake) waits only as long as
// the socket's SetupLimit allows (net/SetupLimit.h); without one it waits as long as the peer.
// Likewise, Send and Receive on a connected socket wait only within its transfer limit.
//
// Threads: one thread may Receive while another Sends on the same connection; everything
// else about one socket is done by one thread at a time. SSLSocket adds a stronger rule
// (see net/win/SSLSocket.h): there Close may come from any thread at any time. A Connect
// in progress is given up from another thread through the cancel flags of its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/SetupLimit.h"
#include "net/SocketResult.h"

namespace torvix {

// The native socket (a Winsock SOCKET on Windows); -1 when there is none.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// The protocol argument of Listen/Connect: 1 is TCP, anything else UDP.
inline constexpr int kProtocolTcp = 1;

class INetworkSocket {
 public:
  INetworkSocket() = default;
  virtual ~INetworkSocket() = default;
  INetworkSocket(const INetworkSocket&) = delete;
  INetworkSocket& operator=(const INetworkSocket&) = delete;

  virtual SocketResult Listen(int backlog, std::string_view port, int protocol) = 0;
  // The accepted connection, owned by the caller; null when accept failed.
  virtual std::unique_ptr<INetworkSocket> Accept() = 0;
  virtual SocketResult Connect(std::string_view host, std::string_view port, int protocol) = 0;
  // Sends the whole buffer.
  virtual SocketResult Send(const void* data, size_t length) = 0;
  // The count received (at least 1), or a negative SocketResult; never 0: an orderly close
  // by the peer is a failure like any other.
  virtual int32_t Receive(void* buffer, size_t capacity) = 0;
  virtual void Close() = 0;
  virtual int SetNoDelay(bool on) = 0;
  virtual std::vector<std::string> QueryList() = 0;
  // Address literals: the bytes in network order.
  virtual bool ParseIPv4(std::string_view text, uint8_t out[4]) = 0;
  virtual bool ParseIPv6(std::string_view text, uint8_t out[16]) = 0;

  // Receives until exactly four bytes have arrived and returns them as a big-endian number;
  // -1 as soon as a Receive fails.
  int32_t ReadInt32();

  // Stores the proxy and switches the proxy flag on. The URL may start with "http://" or
  // "socks5://", which selects the protocol; the port is decimal text.
  void SetProxy(std::string url, std::string port, std::string user, std::string password);
  void SetProxyEnabled(bool on) { useProxy_ = on; }
  bool ProxyEnabled() const { return useProxy_; }
  const std::string& ProxyUrl() const { return proxyUrl_; }
  const std::string& ProxyPort() const { return proxyPort_; }
  const std::string& ProxyUser() const { return proxyUser_; }
  const std::string& ProxyPassword() const { return proxyPassword_; }

  // Bounds the set-up of the next Connect (on a TLS socket also of Handshake and
  // HandshakeAsServer). The limit stays until it is replaced, like the proxy settings; one
  // whose deadline has passed fails the next set-up at once, so a fresh one goes before each
  // Connect.
  void LimitSetup(const SetupLimit& limit) { setupLimit_ = limit; }
  const SetupLimit& GetSetupLimit() const { return setupLimit_; }

  // Bounds the waits of the following Send and Receive calls on the connection: a call that
  // is still waiting for the peer (for data, or for room to send) when the limit is given up
  // fails. Without one (the default) they wait as long as the peer. Set by the thread that
  // sends and receives, between its calls; it stays until it is replaced.
  void LimitTransfer(const SetupLimit& limit) { transferLimit_ = limit; }
  const SetupLimit& GetTransferLimit() const { return transferLimit_; }

  SocketHandle Handle() const { return handle_; }

 protected:
  SocketHandle handle_ = kNoSocket;

 private:
  bool useProxy_ = false;
  std::string proxyUrl_;
  std::string proxyPort_;
  std::string proxyUser_;
  std::string proxyPassword_;
  SetupLimit setupLimit_;
  SetupLimit transferLimit_;
};

// The proxy's host: the text after the last "/" of the URL, or the whole URL.
std::string_view ProxyHostFromUrl(std::string_view url);
// Which handshake a proxy URL asks for: "http://" and every other or no scheme speak
// HTTP CONNECT; only "socks5://" speaks SOCKS5.
bool IsSocks5ProxyUrl(std::string_view url);

}  // namespace torvix
