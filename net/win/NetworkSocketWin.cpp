/*
 * Carries TCP and UDP traffic over one Winsock handle, directly or through a proxy. Connect
 * resolves the host, tries its addresses in turn and, with a proxy set, lets a connector negotiate
 * over this same object's Send and Receive. settingUp_ marks that phase and decides whether the
 * set-up limit or the transfer limit governs a wait. Sockets stay in blocking mode outside
 * ConnectWithin; under a limit, a poll in short slices precedes each send and receive. handle_ is
 * the one owned resource, and Close resets it. InitWinsock has to succeed before anything else
 * here can work.
 */
#include "net/win/NetworkSocketWin.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "net/ProxyConnector.h"
#include "net/win/SocketWait.h"

namespace torvix {

namespace {

SOCKET Native(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Decimal text of 0 to 65535; false for anything else.
bool ParsePort(std::string_view text, uint16_t& port) {
  // Five digits are at most 99999, so the sum cannot overflow; "65535" passes, "65536" fails
  // below, and port is written only on success.
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Winsock's parsers want a terminated string; a literal longer than this is no literal.
bool ParseLiteral(int family, std::string_view text, void* out) {
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  // inet_pton returns 0 for text that is no address and -1 for an unknown family; both count as no
  // literal.
  return ::inet_pton(family, buffer, out) == 1;
}

// Connects `s` to `address` without blocking for longer than a slice at a time, then makes
// it blocking again. select, not WSAPoll: older Windows versions never report a refused
// connect through WSAPoll, while select reports it in the exception set.
bool ConnectWithin(SOCKET s, const addrinfo& address, const SetupLimit& limit) {
  if (!SetSocketBlocking(static_cast<SocketHandle>(s), false)) return false;
  // A connect that completes at once, as for UDP, skips the wait. On any failure the socket may
  // stay non-blocking, so the caller has to close it.
  if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) return false;
    for (;;) {
      // Without a deadline this is a full slice each time, so the loop goes on until the connect
      // is decided or a flag cancels it.
      const int waitMs = limit.NextWaitMs();
      if (waitMs == 0) return false;
      // select overwrites the sets with its answer, so they are rebuilt for every slice.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // Split into seconds and microseconds: a slice of 50 ms becomes 0 s and 50000 us.
      timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
      const int ready = ::select(0, nullptr, &writable, &failed, &wait);
      if (ready == SOCKET_ERROR || FD_ISSET(s, &failed)) return false;
      if (ready == 0) continue;
      // Being writable does not yet prove a connection; SO_ERROR holds the outcome of the connect,
      // 0 for success.
      int pending = 0;
      int length = sizeof pending;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0 || pending != 0) {
        return false;
      }
      break;
    }
  }
  // Send and Receive count on a blocking socket, so a failure to switch back fails the connect.
  return SetSocketBlocking(static_cast<SocketHandle>(s), true);
}

}  // namespace

bool InitWinsock() {
  WSADATA data{};
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Returns a connected socket that the caller owns, or kNoSocket. All addresses share the one
// limit: time spent on an unreachable first address is gone for the second.
SocketHandle ConnectToHost(std::string_view host, std::string_view port, bool tcp, const SetupLimit& limit) {
  const std::string hostText(host);
  const std::string portText(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &list) != 0) return kNoSocket;
  SocketHandle result = kNoSocket;
  for (addrinfo* a = list; a != nullptr && !limit.GivenUp(); a = a->ai_next) {
    // A machine without IPv6 cannot create the socket of an IPv6 result; the IPv4 result
    // after it may still connect.
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (ConnectWithin(s, *a, limit)) {
      result = static_cast<SocketHandle>(s);
      break;
    }
    ::closesocket(s);
  }
  ::freeaddrinfo(list);
  return result;
}

NetworkSocketWin::~NetworkSocketWin() { Close(); }

// Binds on all IPv4 interfaces; only TCP goes on to listen, as a UDP socket can receive once it is
// bound. A port text that is no number from 0 to 65535 gives the same result as a taken port.
// After a failure past this socket's creation, handle_ keeps it until the next Close.
SocketResult NetworkSocketWin::Listen(int backlog, std::string_view port, int protocol) {
  Close();
  const bool tcp = protocol == kProtocolTcp;
  const SOCKET s = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
  if (s == INVALID_SOCKET) return kSocketConnectionError;
  handle_ = static_cast<SocketHandle>(s);
  // Without this another process could bind the same port with SO_REUSEADDR and take the
  // connections meant for us.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  uint16_t number = 0;
  if (!ParsePort(port, number)) return kSocketPortInUse;
  address.sin_port = htons(number);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return kSocketPortInUse;
  if (tcp && ::listen(s, backlog) != 0) return kSocketPortInUse;
  return kSocketOk;
}

// Blocks until a client connects. The listening socket stays open for further calls, and the
// accepted one goes to the new object; null covers both a closed listener and a failed accept.
std::unique_ptr<INetworkSocket> NetworkSocketWin::Accept() {
  if (handle_ == kNoSocket) return nullptr;
  const SOCKET s = ::accept(Native(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return nullptr;
  return std::make_unique<NetworkSocketWin>(static_cast<SocketHandle>(s));
}

SocketResult NetworkSocketWin::Connect(std::string_view host, std::string_view port, int protocol) {
  Close();  // a second Connect must not leak the first connection
  if (!ProxyEnabled()) {
    handle_ = ConnectToHost(host, port, protocol == kProtocolTcp, GetSetupLimit());
    return handle_ == kNoSocket ? kSocketConnectionError : kSocketOk;
  }
  // The proxy is reached over TCP whatever protocol was asked for, and failing to reach it gives
  // kSocketProxyError, so it can be told from an unreachable host.
  handle_ = ConnectToHost(ProxyHostFromUrl(ProxyUrl()), ProxyPort(), true, GetSetupLimit());
  if (handle_ == kNoSocket) return kSocketProxyError;
  // The connector talks through Send and Receive, which wait within the limit meanwhile.
  settingUp_ = true;
  SocketResult result;
  if (IsSocks5ProxyUrl(ProxyUrl())) {
    SOCKSProxyConnector connector(*this, host, port, ProxyUser(), ProxyPassword());
    result = connector.Connect();
  } else {
    HTTPProxyConnector connector(*this, host, port, ProxyUser(), ProxyPassword());
    result = connector.Connect();
  }
  // Cleared after failure as well as success, so that later transfers follow the transfer limit. A
  // failed exchange leaves the connection to the proxy open until Close.
  settingUp_ = false;
  return result;
}

// True once the socket is ready, false once the limit is given up. Waiting in slices lets a cancel
// flag set by another thread take effect within about one slice.
bool NetworkSocketWin::WaitWithin(const SetupLimit& limit, bool forWrite) const {
  for (;;) {
    const int waitMs = limit.NextWaitMs();
    if (waitMs == 0) return false;
    if (WaitForSocket(handle_, forWrite, waitMs)) return true;
  }
}

// Sends everything or fails; after a failure part of the data may already be out. A length of 0
// succeeds without a call to Winsock.
SocketResult NetworkSocketWin::Send(const void* data, size_t length) {
  if (handle_ == kNoSocket) return kSocketConnectionError;
  // During the proxy exchange the set-up limit holds, afterwards the transfer limit.
  const SetupLimit limit = settingUp_ ? GetSetupLimit() : GetTransferLimit();
  const bool bounded = limit.Bounded();
  // A blocking send may still write less than asked (signals, buffer limits); the rest
  // follows until all of it is out.
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    if (bounded && !WaitWithin(limit, true)) return kSocketConnectionError;
    // Under a limit the pieces are kept to kBoundedSendPiece, so that the limit is looked at
    // between them. Otherwise the cap only keeps the size within an int: 0x50000000 bytes go out
    // as at least two sends.
    const size_t most = bounded ? kBoundedSendPiece : 0x40000000;
    const int chunk = static_cast<int>(length > most ? most : length);
    const int sent = ::send(Native(handle_), p, chunk, 0);
    if (sent <= 0) return kSocketConnectionError;
    p += sent;
    length -= static_cast<size_t>(sent);
  }
  return kSocketOk;
}

int32_t NetworkSocketWin::Receive(void* buffer, size_t capacity) {
  // A receive into no space would return 0, which could not be told from the peer closing.
  if (handle_ == kNoSocket || capacity == 0) return kSocketConnectionError;
  const SetupLimit limit = settingUp_ ? GetSetupLimit() : GetTransferLimit();
  if (limit.Bounded() && !WaitWithin(limit, false)) return kSocketConnectionError;
  const int chunk = capacity > 0x40000000 ? 0x40000000 : static_cast<int>(capacity);
  const int got = ::recv(Native(handle_), static_cast<char*>(buffer), chunk, 0);
  // recv gives 0 when the peer has closed and -1 on error; both become kSocketConnectionError, so
  // a positive result is always a byte count.
  return got > 0 ? got : kSocketConnectionError;
}

void NetworkSocketWin::Close() {
  if (handle_ == kNoSocket) return;
  ::closesocket(Native(handle_));
  // Makes a second Close, or the destructor after it, do nothing; the system may have given the
  // old handle value to another socket by then.
  handle_ = kNoSocket;
}

int NetworkSocketWin::SetNoDelay(bool on) {
  const char flag = on ? 1 : 0;
  // The result is setsockopt's own: 0 for success, SOCKET_ERROR otherwise.
  return ::setsockopt(Native(handle_), IPPROTO_TCP, TCP_NODELAY, &flag, 1);
}

std::vector<std::string> NetworkSocketWin::QueryList() { return {}; }

bool NetworkSocketWin::ParseIPv4(std::string_view text, uint8_t out[4]) {
  in_addr address{};
  if (!ParseLiteral(AF_INET, text, &address)) return false;
  std::memcpy(out, &address, 4);
  return true;
}

bool NetworkSocketWin::ParseIPv6(std::string_view text, uint8_t out[16]) {
  in6_addr address{};
  if (!ParseLiteral(AF_INET6, text, &address)) return false;
  std::memcpy(out, &address, 16);
  return true;
}

// The port in host byte order, or -1 without a bound socket. After Listen on port "0" this is how
// to learn which port the system picked.
int NetworkSocketWin::LocalPort() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (handle_ == kNoSocket || ::getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

bool SetSocketBlocking(SocketHandle handle, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(Native(handle), FIONBIO, &nonBlocking) == 0;
}

bool WaitForSocket(SocketHandle handle, bool forWrite, int timeoutMs) {
  WSAPOLLFD entry{};
  entry.fd = Native(handle);
  entry.events = forWrite ? POLLWRNORM : POLLRDNORM;
  // Only a time-out gives false. An error or hang-up counts as ready too, so the send or receive
  // that follows runs and reports the failure instead of waiting on.
  return ::WSAPoll(&entry, 1, timeoutMs) != 0;
}

// Ends both directions but keeps the handle valid: a thread blocked in a receive wakes up, and the
// owner still has to close the socket.
void ShutdownSocket(SocketHandle handle) { ::shutdown(Native(handle), SD_BOTH); }

}  // namespace torvix
