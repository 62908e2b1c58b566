// The plain socket over Winsock, and the process-wide Winsock start.
//
// InitWinsock runs once per process before any socket is used. NetworkSocketWin follows the
// INetworkSocket contract (net/NetworkSocket.h): blocking, SocketResult codes, no lock of its
// own; one thread may Receive while another Sends. With proxy settings, Connect first
// connects to the proxy and then runs the SOCKS5 or HTTP CONNECT handshake to the target;
// the socket stays connected to the proxy whatever that handshake answers, and the caller
// closes it on failure.
//
// Connect keeps to the socket's set-up limit (net/SetupLimit.h): the TCP connect and the
// proxy exchange wait in slices and give up when the deadline passes or a cancel flag is
// set, with the result their failure maps to (-1 for the connect to the target, -5 for
// everything on the way through a proxy). The connected socket is blocking, as always.
//
// With a transfer limit (INetworkSocket::LimitTransfer), Receive waits within it for data
// and Send for room before each piece of at most kBoundedSendPiece bytes that it hands to the
// system; given up, they fail with -1.
#pragma once

#include "net/NetworkSocket.h"

namespace torvix {

bool InitWinsock();

inline constexpr size_t kBoundedSendPiece = 65536;

// Resolves host and port (any family; stream/TCP when `tcp`, else datagram/UDP) and
// connects to the first address that accepts. A family for which no socket can be created
// is skipped like an address that refuses. The walk ends when the limit is given up.
// Returns the connected (blocking) handle or kNoSocket.
SocketHandle ConnectToHost(std::string_view host, std::string_view port, bool tcp,
                           const SetupLimit& limit = SetupLimit());

class NetworkSocketWin final : public INetworkSocket {
 public:
  NetworkSocketWin() = default;
  // Takes ownership of an accepted handle.
  explicit NetworkSocketWin(SocketHandle accepted) { handle_ = accepted; }
  ~NetworkSocketWin() override;

  SocketResult Listen(int backlog, std::string_view port, int protocol) override;
  std::unique_ptr<INetworkSocket> Accept() override;
  SocketResult Connect(std::string_view host, std::string_view port, int protocol) override;
  SocketResult Send(const void* data, size_t length) override;
  int32_t Receive(void* buffer, size_t capacity) override;
  void Close() override;
  int SetNoDelay(bool on) override;
  std::vector<std::string> QueryList() override;
  bool ParseIPv4(std::string_view text, uint8_t out[4]) override;
  bool ParseIPv6(std::string_view text, uint8_t out[16]) override;

  // The local port of a listener (tests listen on port "0" and ask which one they got).
  int LocalPort() const;

 private:
  // Waits until the socket is ready within `limit`; false when it is given up first.
  bool WaitWithin(const SetupLimit& limit, bool forWrite) const;
  bool settingUp_ = false;  // Connect is running the proxy exchange (its own thread only)
};

}  // namespace torvix
