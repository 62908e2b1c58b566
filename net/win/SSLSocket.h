// TLS over another INetworkSocket.
//
// Life: build it over an inner socket (not owned; its creator releases it after this one).
// Over an already connected inner socket the TLS state is made at once; Connect connects the
// inner socket (passing this socket's proxy settings and set-up limit on) and runs the
// client handshake, all of it within the one set-up limit (net/SetupLimit.h): a handshake
// that has not finished when the deadline passes fails with -2, like any failed handshake,
// while the inner socket maps its own steps (-1 connect, -5 proxy). The
// relay code instead calls Handshake (client side) or HandshakeAsServer on a socket built
// over a connection it set up itself. Close ends it for good; Connect may start it again.
// Shutdown ends only the TLS layer: afterwards the inner connection is back in blocking mode
// and carries whatever the peer sends after its close_notify.
//
// Threads: one thread may Receive while another Sends; a third may call Close at any time,
// also while both are blocked. Close makes every blocked call return (-8) within one wait
// slice (kTlsWaitSliceMs; at once on Windows, where shutting the socket down wakes the wait)
// and frees the TLS state only after the last of them has left. The owner joins its threads
// before destroying the socket. Connect, Handshake, HandshakeAsServer and Shutdown are called
// by one thread at a time, not concurrently with each other. A Close that comes while Connect
// is still connecting the inner socket returns at once; the inner socket's wait sees it
// within a slice (Close is one of the cancel flags Connect hands on), and Connect then
// closes the inner socket and gives up (-8). Handshake and HandshakeAsServer keep to this
// socket's set-up limit too; without one they wait as long as the peer. Send and Receive keep
// to the transfer limit (INetworkSocket::LimitTransfer): given up while waiting, they fail
// with -1 (-8 when Close ended the wait). The destructor frees the TLS state without sending
// anything and leaves the inner socket to its owner.
//
// How: while a handshake has started the inner socket is non-blocking. Every call into the
// TLS library runs under one short lock (the library allows no concurrent calls on one
// connection); a call that would block releases the lock and waits for readiness, in slices,
// checking the closing flag between them. Senders queue behind each other and receivers
// behind each other on locks of their own, so a write waiting for buffer space never stops a
// read and vice versa.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "net/NetworkSocket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace torvix {

inline constexpr int kTlsWaitSliceMs = 50;
// Close sends close_notify best-effort for at most this long.
inline constexpr int kTlsCloseNotifyMs = 200;
// Shutdown waits at most this long for the peer's close_notify.
inline constexpr int kTlsShutdownMs = 10000;

class SSLSocket final : public INetworkSocket {
 public:
  SSLSocket(ssl_ctx_st* context, INetworkSocket* inner);
  ~SSLSocket() override;

  SocketResult Listen(int backlog, std::string_view port, int protocol) override;
  // The accepted connection as the inner socket's plain socket, without TLS.
  std::unique_ptr<INetworkSocket> Accept() override;
  SocketResult Connect(std::string_view host, std::string_view port, int protocol) override;
  SocketResult Send(const void* data, size_t length) override;
  int32_t Receive(void* buffer, size_t capacity) override;
  void Close() override;
  int SetNoDelay(bool on) override;
  std::vector<std::string> QueryList() override;
  bool ParseIPv4(std::string_view text, uint8_t out[4]) override;
  bool ParseIPv6(std::string_view text, uint8_t out[16]) override;

  SocketResult Activate();
  SocketResult Handshake();
  SocketResult HandshakeAsServer();
  void Shutdown();

  // With an expected key (PEM "PUBLIC KEY" text), a handshake also requires the peer's
  // public key to be exactly that text (-3 otherwise).
  void SetExpectedPublicKey(std::string pem) { expectedPublicKey_ = std::move(pem); }
  // Off: no certificate or host-name check and no server name on Connect.
  void SetVerify(bool on) { verify_ = on; }
  // The peer's public key as PEM text, empty when there is none (after a handshake).
  std::string PeerPublicKeyPem();

 private:
  class CallScope;
  enum class Direction { kRead, kWrite };
  SocketResult ActivateLocked();
  SocketResult RunHandshake(bool asServer);
  SocketResult CheckExpectedKeyLocked();
  // Waits, without the lock, until the connection is ready for `direction`, Close starts or
  // `limit` is given up. False when the caller must give up.
  bool WaitReady(std::unique_lock<std::mutex>& lock, Direction direction, const SetupLimit& limit);
  void SendCloseNotifyLocked(std::unique_lock<std::mutex>& lock);
  // Frees the TLS state once no call is inside; with the lock held and releasing_ set.
  void FreeLocked(std::unique_lock<std::mutex>& lock);

  ssl_ctx_st* const context_;
  INetworkSocket* const inner_;
  std::optional<std::string> expectedPublicKey_;
  bool verify_ = true;

  std::mutex lock_;  // guards every field below and every call into the TLS library
  std::condition_variable idle_;
  ssl_st* ssl_ = nullptr;
  SocketHandle boundHandle_ = kNoSocket;  // the inner handle the TLS state is bound to
  bool nonBlocking_ = false;              // set by the first handshake, undone on release
  bool writePending_ = false;             // a record is half written: no alert may follow
  bool connecting_ = false;               // Connect is connecting the inner socket
  bool releasing_ = false;                // a Close or Shutdown is freeing the TLS state
  int callers_ = 0;                       // threads inside a call that uses the TLS state
  std::atomic<bool> closing_{false};      // set by Close/Shutdown; waiters give up on it

  std::mutex sendOrder_;     // one sender at a time (a retried write must repeat its buffer)
  std::mutex receiveOrder_;  // one receiver at a time
};

}  // namespace torvix
