/*
 * Wraps a connected stream socket in OpenSSL so that one sender, one receiver and one closer can
 * share a single TLS connection. Calls follow one pattern: take lock_, check ssl_ and closing_,
 * register with CallScope, try the OpenSSL call, and on a would-block answer let WaitReady drop
 * the lock until the socket is ready. Connect prepares the inner socket and the certificate
 * checks, then joins the path that Handshake and HandshakeAsServer use. Close and Shutdown both
 * end in FreeLocked, which waits for the registered callers before it frees ssl_.
 */
#include "net/win/SSLSocket.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>

#include "core/Log.h"
#include "net/win/SocketWait.h"

namespace torvix {

namespace {

constexpr const char* kSource = "SSLSocket";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// OpenSSL takes int lengths, so a larger size_t is cut to 1 GiB. Send loops over the rest: a
// length of 3 GiB goes out as three chunks of 0x40000000 bytes.
int ClampLength(size_t length) { return length > 0x40000000 ? 0x40000000 : static_cast<int>(length); }

// Either error can come from a read, a write or a handshake step, because TLS may need to receive
// before it can send and the reverse. Callers therefore take the wait direction from the error,
// not from their own operation.
bool WouldBlock(int error) { return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE; }

// SSL_ERROR_ZERO_RETURN means the peer sent its close_notify, which is an orderly end and is kept
// apart from a protocol or system failure.
SocketResult MapTlsError(int error) {
  if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) return kSocketTlsError;
  if (error == SSL_ERROR_ZERO_RETURN) return kSocketClosed;
  return kSocketConnectionError;
}

// Returns an empty string on failure. BIO_get_mem_data hands out a pointer into the BIO's own
// memory, so the text is copied before BIO_free.
std::string PublicKeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string pem;
  if (PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0) pem.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace

// Counts a thread as inside the TLS state; the lock is held at both ends.
class SSLSocket::CallScope {
 public:
  explicit CallScope(SSLSocket& socket) : socket_(socket) { ++socket_.callers_; }
  ~CallScope() {
    // Wakes FreeLocked, which may free ssl_ only at a count of zero.
    if (--socket_.callers_ == 0) socket_.idle_.notify_all();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  SSLSocket& socket_;
};

// The result of Activate is dropped here: if it fails, ssl_ stays null and later handshakes, sends
// and receives answer kSocketClosed.
SSLSocket::SSLSocket(ssl_ctx_st* context, INetworkSocket* inner) : context_(context), inner_(inner) {
  if (inner_->Handle() != kNoSocket) Activate();
}

SSLSocket::~SSLSocket() {
  std::unique_lock lock(lock_);
  closing_ = true;
  if (ssl_ != nullptr && !releasing_) {
    releasing_ = true;
    FreeLocked(lock);
  }
}

SocketResult SSLSocket::Activate() {
  std::unique_lock lock(lock_);
  if (ssl_ != nullptr) return kSocketOk;
  // An earlier Close or Shutdown leaves the flag set, and every wait on the new TLS state would
  // give up at once.
  closing_ = false;
  return ActivateLocked();
}

SocketResult SSLSocket::ActivateLocked() {
  if (ssl_ != nullptr) return kSocketOk;
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) {
    WriteLog(kSource, kLogError, "Could not instantiate ssl %d", static_cast<int>(ERR_get_error()));
    return kSocketTlsError;
  }
  const SocketHandle handle = inner_->Handle();
  if (handle == kNoSocket || SSL_set_fd(ssl, static_cast<int>(handle)) != 1) {
    WriteLog(kSource, kLogError, "Could not activate ssl: %d", static_cast<int>(ERR_get_error()));
    SSL_free(ssl);
    return kSocketTlsError;
  }
  // A retried write may then pass the same bytes from another address; without this mode OpenSSL
  // rejects it.
  SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ssl_ = ssl;
  boundHandle_ = handle;
  nonBlocking_ = false;
  writePending_ = false;
  return kSocketOk;
}

SocketResult SSLSocket::Connect(std::string_view host, std::string_view port, int protocol) {
  Close();  // a previous connection ends first, TLS state and inner socket alike
  {
    // Must follow the Close above, which sets closing_ itself. connecting_ tells a Close from
    // another thread to leave the inner socket to this call.
    std::lock_guard lock(lock_);
    closing_ = false;
    connecting_ = true;
  }
  if (ProxyEnabled()) {
    inner_->SetProxy(ProxyUrl(), ProxyPort(), ProxyUser(), ProxyPassword());
  } else {
    inner_->SetProxyEnabled(false);
  }
  // One limit for the whole set-up: the inner connect and the proxy exchange use up part of
  // it, the handshake below the rest. A Close meanwhile cancels the inner socket's waits.
  inner_->LimitSetup(GetSetupLimit().CancelledBy(&closing_));
  // Runs without lock_, so that Close can get in and set closing_ while this blocks.
  const SocketResult connected = inner_->Connect(host, port, protocol);
  inner_->LimitSetup(SetupLimit());
  {
    std::lock_guard lock(lock_);
    connecting_ = false;
    SocketResult result = connected;
    // Overrides even a successful connect, so a connection that came up after Close is not kept.
    if (closing_) result = kSocketClosed;  // closed while connecting
    if (result == kSocketOk) result = ActivateLocked();
    if (result != kSocketOk) {
      inner_->Close();
      return result;
    }
    const std::string name(host);
    if (verify_) {
      uint8_t address[16];
      if (inner_->ParseIPv4(host, address) || inner_->ParseIPv6(host, address)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str());
      } else {
        SSL_set1_host(ssl_, name.c_str());
      }
      SSL_set_tlsext_host_name(ssl_, name.c_str());
      SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    } else {
      // The handshake then accepts whatever certificate the peer shows, but a key set with
      // SetExpectedPublicKey is still compared afterwards.
      SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
    }
  }
  // The lock was given up just before, so a Close may slip in here; RunHandshake checks closing_
  // again under the lock.
  const SocketResult handshake = Handshake();
  if (handshake != kSocketOk) Close();
  return handshake;
}

SocketResult SSLSocket::Handshake() { return RunHandshake(false); }
SocketResult SSLSocket::HandshakeAsServer() { return RunHandshake(true); }

SocketResult SSLSocket::RunHandshake(bool asServer) {
  std::unique_lock lock(lock_);
  if (ssl_ == nullptr || closing_) return kSocketClosed;
  // Declared after the lock, so it is destroyed first and the count drops while the lock is still
  // held.
  CallScope scope(*this);
  // A blocking socket would keep SSL_connect or SSL_accept inside the library with lock_ held, and
  // Close could not get in.
  if (!nonBlocking_) {
    if (!SetSocketBlocking(boundHandle_, false)) return kSocketTlsError;
    nonBlocking_ = true;
  }
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so a stale entry from an earlier call
    // would be taken for a failure of this one.
    ERR_clear_error();
    const int r = asServer ? SSL_accept(ssl_) : SSL_connect(ssl_);
    if (r == 1) break;
    const int error = SSL_get_error(ssl_, r);
    // When the set-up limit runs out, WaitReady returns false and control falls through to the
    // error path, so a timeout is logged with its want-read or want-write code.
    if (WouldBlock(error) &&
        WaitReady(lock, error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite, GetSetupLimit())) {
      continue;
    }
    if (closing_) return kSocketClosed;  // ended by Close, not by the peer
    ERR_print_errors_fp(stderr);
    WriteLog(kSource, kLogError, "SSL connect error: %d", error);
    return kSocketTlsError;
  }
  return CheckExpectedKeyLocked();
}

// The comparison is on the whole PEM text, line breaks included. SSL_get1_peer_certificate adds a
// reference that X509_free gives back, while the key belongs to the certificate, so the text is
// made before the release.
SocketResult SSLSocket::CheckExpectedKeyLocked() {
  if (!expectedPublicKey_) return kSocketOk;
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate == nullptr) return kSocketBadCertificate;
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  const std::string pem = key != nullptr ? PublicKeyPem(key) : std::string();
  X509_free(certificate);
  if (pem.empty()) return kSocketBadCertificate;
  return pem == *expectedPublicKey_ ? kSocketOk : kSocketBadCertificate;
}

std::string SSLSocket::PeerPublicKeyPem() {
  std::lock_guard lock(lock_);
  if (ssl_ == nullptr) return {};
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate == nullptr) return {};
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  std::string pem = key != nullptr ? PublicKeyPem(key) : std::string();
  X509_free(certificate);
  return pem;
}

// Enters and returns with the lock held. True only means that the OpenSSL call is worth repeating.
// The caller must hold a CallScope, or ssl_ could be freed while the lock is open.
bool SSLSocket::WaitReady(std::unique_lock<std::mutex>& lock, Direction direction, const SetupLimit& limit) {
  for (;;) {
    if (closing_) return false;
    const int slice = limit.NextWaitMs(kTlsWaitSliceMs);
    if (slice == 0) return false;
    // The handle stays open while this thread counts as a caller: it is closed only after
    // the last caller has left.
    const SocketHandle handle = boundHandle_;
    lock.unlock();
    const bool ready = WaitForSocket(handle, direction == Direction::kWrite, slice);
    lock.lock();
    // Checked before the readiness result, so closing wins when both happen in the same slice.
    if (closing_) return false;
    if (ready) return true;
  }
}

SocketResult SSLSocket::Send(const void* data, size_t length) {
  // Taken before lock_ and held through the waits, so no other sender can get between a blocked
  // write and its retry. Close does not take it and is never held up by a queue of senders.
  std::lock_guard order(sendOrder_);
  std::unique_lock lock(lock_);
  if (ssl_ == nullptr || closing_) return kSocketClosed;
  if (length == 0) return kSocketOk;
  CallScope scope(*this);
  // Fetched once, so all waits of this call share one limit.
  const SetupLimit limit = GetTransferLimit();
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const int chunk = ClampLength(length);
    ERR_clear_error();
    const int written = SSL_write(ssl_, p, chunk);
    if (written > 0) {
      writePending_ = false;
      p += written;
      length -= static_cast<size_t>(written);
      continue;
    }
    // Zero is no progress: a failure like a negative result, never success.
    const int error = SSL_get_error(ssl_, written);
    if (WouldBlock(error)) {
      writePending_ = true;  // the retry must repeat this very buffer
      if (WaitReady(lock, error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite, limit)) continue;
      // writePending_ stays true on this way out, which later keeps Close and Shutdown from
      // sending an alert into the unfinished record.
      return closing_ ? kSocketClosed : kSocketConnectionError;
    }
    ERR_print_errors_fp(stderr);
    WriteLog(kSource, kLogError, "SSL send error: %d", error);
    return MapTlsError(error);
  }
  return kSocketOk;
}

int32_t SSLSocket::Receive(void* buffer, size_t capacity) {
  std::lock_guard order(receiveOrder_);
  std::unique_lock lock(lock_);
  if (ssl_ == nullptr || closing_) return kSocketClosed;
  // Refused up front, since a zero-byte read could not be told from a failed one.
  if (capacity == 0) return kSocketConnectionError;
  CallScope scope(*this);
  const SetupLimit limit = GetTransferLimit();
  for (;;) {
    ERR_clear_error();
    const int got = SSL_read(ssl_, buffer, ClampLength(capacity));
    if (got > 0) return got;
    const int error = SSL_get_error(ssl_, got);
    if (WouldBlock(error)) {
      if (WaitReady(lock, error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite, limit)) continue;
      return closing_ ? kSocketClosed : kSocketConnectionError;
    }
    ERR_print_errors_fp(stderr);
    WriteLog(kSource, kLogError, "SSL recv error: %d", error);
    return MapTlsError(error);
  }
}

// Called by Close with releasing_ set, which keeps others from freeing ssl_ while the lock is open
// below.
void SSLSocket::SendCloseNotifyLocked(std::unique_lock<std::mutex>& lock) {
  // Only between whole records of an established connection; a half-written record would
  // swallow the alert, and during a handshake there is nothing to close cleanly.
  if (!nonBlocking_ || writePending_ || !SSL_is_init_finished(ssl_)) return;
  const int64_t deadline = NowMs() + kTlsCloseNotifyMs;
  for (;;) {
    ERR_clear_error();
    const int r = SSL_shutdown(ssl_);
    // 0 means our alert is out, 1 that the peer's has arrived too. Close is content with either
    // and does not wait for the peer.
    if (r >= 0) return;
    if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_WRITE) return;
    // The deadline covers all retries together: with 150 of the 200 ms used, the next wait lasts
    // at most 50 ms.
    const int64_t left = deadline - NowMs();
    if (left <= 0) return;
    const SocketHandle handle = boundHandle_;
    lock.unlock();
    WaitForSocket(handle, true, static_cast<int>(left));
    lock.lock();
  }
}

void SSLSocket::FreeLocked(std::unique_lock<std::mutex>& lock) {
  // The wait gives up the lock so that callers can leave. closing_ must already be set, or a
  // blocked receiver might never do so.
  idle_.wait(lock, [this] { return callers_ == 0; });
  // SSL_set_fd does not pass on ownership of the handle, so the connection stays open after this.
  SSL_free(ssl_);
  ssl_ = nullptr;
  // Whoever uses the connection next (the relay after Shutdown) expects a blocking socket.
  if (nonBlocking_ && inner_->Handle() == boundHandle_) SetSocketBlocking(boundHandle_, true);
  nonBlocking_ = false;
  writePending_ = false;
  boundHandle_ = kNoSocket;
  releasing_ = false;
  // Callers are gone by now; this wakes a Close that waits for releasing_ to clear.
  idle_.notify_all();
}

void SSLSocket::Close() {
  std::unique_lock lock(lock_);
  closing_ = true;
  if (connecting_) return;  // that Connect sees the flag and closes the inner socket itself
  if (releasing_) {
    // Another thread is still freeing the TLS state; closing the inner socket before it is done
    // would pull the handle from under it.
    idle_.wait(lock, [this] { return !releasing_; });
  } else if (ssl_ != nullptr) {
    releasing_ = true;
    SendCloseNotifyLocked(lock);
    // On Windows this wakes the waiters at once; elsewhere they notice within a slice.
    ShutdownSocket(boundHandle_);
    FreeLocked(lock);
  }
  // Also reached when there was no TLS state, so Close ends a plain inner connection as well.
  inner_->Close();
}

void SSLSocket::Shutdown() {
  std::unique_lock lock(lock_);
  if (ssl_ == nullptr || releasing_) return;
  {
    // The block ends this thread's own count before FreeLocked below, which would otherwise wait
    // for itself forever.
    CallScope scope(*this);
    if (nonBlocking_ && !writePending_ && SSL_is_init_finished(ssl_)) {
      // One limit of 10000 ms spans both sending our alert and waiting for the peer's.
      const SetupLimit limit = SetupLimit::Within(std::chrono::milliseconds(kTlsShutdownMs));
      int r = 0;
      for (;;) {
        ERR_clear_error();
        r = SSL_shutdown(ssl_);
        if (r >= 0) break;
        const int error = SSL_get_error(ssl_, r);
        if (!WouldBlock(error) ||
            !WaitReady(lock, error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite, limit)) {
          break;
        }
      }
      if (r == 0) {
        // Our close_notify is out; read (and drop) what the peer still sends up to its own.
        // The TLS layer reads whole records only, so nothing after that alert is consumed.
        char discard[256];
        for (;;) {
          ERR_clear_error();
          const int got = SSL_read(ssl_, discard, sizeof discard);
          if (got > 0) continue;
          const int error = SSL_get_error(ssl_, got);
          if (!WouldBlock(error) ||
              !WaitReady(lock, error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite, limit)) {
            break;
          }
        }
        ERR_clear_error();
        // A second call after the peer's alert has been read completes the two-way close.
        SSL_shutdown(ssl_);
      }
    }
  }
  if (releasing_ || ssl_ == nullptr) return;  // a Close came in meanwhile and finishes the job
  releasing_ = true;
  closing_ = true;  // pushes out a receiver still waiting
  FreeLocked(lock);
}

// The listener and the socket options belong to the inner socket. These forwards do not touch the
// TLS state and so take no lock.
SocketResult SSLSocket::Listen(int backlog, std::string_view port, int protocol) {
  return inner_->Listen(backlog, port, protocol);
}
std::unique_ptr<INetworkSocket> SSLSocket::Accept() { return inner_->Accept(); }
int SSLSocket::SetNoDelay(bool on) { return inner_->SetNoDelay(on); }
std::vector<std::string> SSLSocket::QueryList() { return inner_->QueryList(); }
bool SSLSocket::ParseIPv4(std::string_view text, uint8_t out[4]) { return inner_->ParseIPv4(text, out); }
bool SSLSocket::ParseIPv6(std::string_view text, uint8_t out[16]) { return inner_->ParseIPv6(text, out); }

}  // namespace torvix
