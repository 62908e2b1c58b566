#include "net/win/Session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/ThreadGuard.h"
#include "core/win/ServiceChannel.h"
#include "net/DeviceWebLink.h"
#include "net/ServerEndpoints.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/SocketWait.h"
#include "net/win/TlsContexts.h"
#include "session/Packets.h"

namespace torvix {

namespace {

constexpr const char* kThreadTag = "Session";
constexpr size_t kTokenSize = 16;
// The six bytes a host side sends when its interactive process went away: a framed access
// packet with access state 2, which the viewer shows as "the partner's side is restarting".
constexpr uint8_t kHostRestartingNotice[6] = {0x00, 0x00, 0x00, 0x02, 0x0F, 0x02};
constexpr auto kStateSevenStep = std::chrono::milliseconds(10);
constexpr auto kWatchStep = std::chrono::milliseconds(1);
// Messages up to this size are copied behind their length and sent with one write.
constexpr size_t kCoalescedPayload = 16384;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Carries(uint32_t state) { return state == kSessionEstablished || state == kSessionBackendLost; }

DWORD StepMs(std::chrono::milliseconds step) {
  return static_cast<DWORD>(std::clamp<int64_t>(step.count(), 1, kChannelWriteTimeoutMs));
}

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

// The session's view of its TCP connection for a TLS layer: the TLS socket sends and
// receives through it and may shut it down, but never closes it, because the connection
// outlives the relay's TLS layer and the session closes it itself after its threads are
// joined. "Connecting" it only makes the connection that is already there visible: the
// relay's TLS layer is started by SSLSocket::Connect, which sets the relay's name for SNI and
// the certificate check, and a TLS socket made over a visible connection starts at once (the
// partners' own layer).
class Session::RelayStream final : public INetworkSocket {
 public:
  explicit RelayStream(NetworkSocketWin& tcp) : tcp_(tcp) {}

  SocketResult Listen(int, std::string_view, int) override { return kSocketConnectionError; }
  std::unique_ptr<INetworkSocket> Accept() override { return nullptr; }
  SocketResult Connect(std::string_view, std::string_view, int) override {
    handle_ = tcp_.Handle();
    return handle_ != kNoSocket ? kSocketOk : kSocketConnectionError;
  }
  SocketResult Send(const void* data, size_t length) override { return tcp_.Send(data, length); }
  int32_t Receive(void* buffer, size_t capacity) override { return tcp_.Receive(buffer, capacity); }
  void Close() override {}
  int SetNoDelay(bool on) override { return tcp_.SetNoDelay(on); }
  std::vector<std::string> QueryList() override { return {}; }
  bool ParseIPv4(std::string_view text, uint8_t out[4]) override { return tcp_.ParseIPv4(text, out); }
  bool ParseIPv6(std::string_view text, uint8_t out[16]) override { return tcp_.ParseIPv6(text, out); }

 private:
  NetworkSocketWin& tcp_;
};

// ---- creation ----

Session::Session(Kind kind, SessionListener& listener, bool outgoing, GlobalConfig& config, bool passwordFlag,
                 SessionId id, std::string partnerAddress, std::string passwordHash, const SessionTimings& timings)
    : kind_(kind),
      listener_(listener),
      config_(config),
      timings_(timings),
      id_(id),
      initiator_(outgoing),
      passwordFlag_(passwordFlag),
      partnerAddress_(std::move(partnerAddress)),
      passwordHash_(std::move(passwordHash)),
      sendBuffer_(4 + kCoalescedPayload),
      receiveBuffer_(kProcessMailboxSize, 0) {
  outgoing_.store(outgoing);
  if (!outgoing) {
    processType_.store(kProcessHostSide);
    state_.store(kSessionAwaitingAcceptance);
  } else if (kind == kDevice) {
    processType_.store(kProcessDeviceViewer);
    state_.store(kSessionAccepted);
    ArmBackendWait(false);
    StartSessionBackend(false);
  } else {
    processType_.store(kProcessViewer);
    state_.store(kSessionRequestSubmitted);
  }
}

Session::~Session() {
  // The handler runs SendFinalStatus and JoinThreads first; a session destroyed without them
  // (one that never got into the map) still ends its threads before its members go.
  ShutdownConnection();
  DropBackendChannel();
  JoinThreads();
  std::unique_ptr<BackendChannel> pending;
  {
    std::lock_guard lock(pendingLock_);
    pending = std::move(pending_);
  }
  if (pending) pending->Close();
}

void Session::StartSessionBackend(bool elevated) {
  uint32_t processId = 0;
  if (listener_.StartSessionBackend(processType_.load(), elevated, &processId)) {
    expectedProcessId_.store(processId);
  }
}

// ---- accessors ----

std::optional<SessionToken> Session::RelayToken() const {
  std::lock_guard lock(dataLock_);
  return relayToken_;
}

std::string Session::WebLink() const {
  std::lock_guard lock(dataLock_);
  return webLink_;
}

void Session::SetState(SessionState state) {
  uint32_t current = state_.load();
  while (current != kSessionClosed && !state_.compare_exchange_weak(current, state)) {
  }
}

bool Session::CompareAndSetState(SessionState from, SessionState to) {
  uint32_t expected = from;
  return state_.compare_exchange_strong(expected, to);
}

void Session::SetRequester(std::shared_ptr<BackendChannel> requester) {
  std::lock_guard lock(requesterLock_);
  requester_ = std::move(requester);
}

std::shared_ptr<BackendChannel> Session::Requester() const {
  std::lock_guard lock(requesterLock_);
  return requester_;
}

// ---- identity ----

void Session::SetRelay(const std::string& host, const std::string& port, const SessionToken& token) {
  {
    std::lock_guard lock(dataLock_);
    relayHost_ = host;
    relayPort_ = port;
    relayToken_ = token;
  }
  SendStatusToBackend(kCloseFailure);
  SendPictureChunks();
}

void Session::SetIdentity(const std::string& displayName, std::span<const uint8_t> picture) {
  {
    std::lock_guard lock(dataLock_);
    displayName_ = displayName;
    picture_.assign(picture.begin(), picture.end());
  }
  SendStatusToBackend(kCloseFailure);
  SendPictureChunks();
}

void Session::ArmBackendWait(bool elevated) {
  elevatedWait_.store(elevated);
  relaunchCount_.store(0);
  lastLaunchNs_.store(NowNs());
  waiting_.store(true);
}

// ---- the interactive process ----

void Session::BindBackend(std::unique_ptr<BackendChannel> channel) {
  if (!channel) return;
  if (!waiting_.exchange(false)) {
    channel->Close();  // nobody asked for it: the process sees its channel end and exits
    return;
  }
  elevatedWait_.store(false);
  relaunchCount_.store(0);
  bool bound = false;
  {
    std::lock_guard read(channelReadLock_);
    std::lock_guard write(channelWriteLock_);
    if (channel_) {
      std::lock_guard pending(pendingLock_);
      if (pending_) pending_->Close();
      pending_ = std::move(channel);
    } else {
      std::lock_guard pointer(channelPointerLock_);
      channel_ = std::move(channel);
      bound = true;
    }
  }
  if (!bound) {
    // The old process is still bound: it sees its channel end and exits, the pump reports
    // the loss, and the handler binds the waiting one then.
    DropBackendChannel();
    return;
  }
  reversed_.store(false);
  if (CompareAndSetState(kSessionAccepted, kSessionConnecting)) {
    if (!outgoing_.load()) listener_.ReportSessionAccepted(id_, RelayToken().value_or(SessionToken{}));
    if (!watchThread_.joinable()) watchThread_ = StartGuardedThread(kThreadTag, [this] { BackendWatchThread(); });
    if (!connectThread_.joinable()) {
      connectThread_ = StartGuardedThread(kThreadTag, [this] {
        if (kind_ == kOrdinary) {
          ConnectEndToEnd();
        } else {
          ConnectRelayed();
        }
      });
    }
  } else {
    // A replacement after a loss. Before the relay handshakes are done the session is still
    // connecting; the connect thread moves it on.
    CompareAndSetState(kSessionBackendLost, established_.load() ? kSessionEstablished : kSessionConnecting);
  }
  SendStatusToBackend(0);
  SendStatusToRequester(false, kCloseFailure, false);
}

bool Session::BindPendingChannel() {
  std::unique_ptr<BackendChannel> next;
  {
    std::lock_guard pending(pendingLock_);
    next = std::move(pending_);
  }
  if (!next) return false;
  std::unique_ptr<BackendChannel> old;
  {
    std::lock_guard read(channelReadLock_);
    std::lock_guard write(channelWriteLock_);
    if (channel_) channel_->SignalClosed();  // ends the pump's wait on it
    std::lock_guard pointer(channelPointerLock_);
    old = std::move(channel_);
    channel_ = std::move(next);
  }
  if (old) old->Close();
  reversed_.store(false);
  CompareAndSetState(kSessionBackendLost, established_.load() ? kSessionEstablished : kSessionConnecting);
  SendStatusToBackend(0);
  SendStatusToRequester(false, kCloseFailure, false);
  return true;
}

void Session::DropBackendChannel() {
  std::unique_ptr<BackendChannel> old;
  {
    std::lock_guard read(channelReadLock_);
    std::lock_guard write(channelWriteLock_);
    if (!channel_) return;
    // Marking it closed first ends the pump's wait, which holds the pointer mutex; only then
    // is the channel taken away, and its handles go once nobody waits on them.
    channel_->SignalClosed();
    std::lock_guard pointer(channelPointerLock_);
    old = std::move(channel_);
  }
  old->Close();
}

// ---- records to the processes ----

SessionStart Session::StatusFields(uint32_t endReason) const {
  SessionStart start;
  start.state = state_.load();
  start.endReason = endReason;
  start.outgoing = outgoing_.load();
  start.password = passwordFlag_;
  start.initiator = initiator_;
  start.monitorIndex = monitorIndex_.load();
  start.sessionId = id_;
  std::lock_guard lock(dataLock_);
  start.displayName = displayName_;
  start.webLink = webLink_;
  return start;
}

int Session::WriteBounded(const std::shared_ptr<BackendChannel>& requester, const void* record, size_t length) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChannelWriteTimeoutMs);
  for (;;) {
    std::lock_guard write(channelWriteLock_);
    BackendChannel* target = requester ? requester.get() : channel_.get();
    if (target == nullptr) return kChannelClosed;
    int result = target->toProcess.WaitWritable(StepMs(timings_.channelWaitStep));
    if (result == kChannelDone) return target->toProcess.Write(record, length);
    if (result != kChannelTimeout || std::chrono::steady_clock::now() >= deadline) return result;
    // the mutex is given up between the steps, so the pumps and the handler get their turn
  }
}

int Session::WriteToBackend(const void* record, size_t length) { return WriteBounded(nullptr, record, length); }

void Session::SendStatusToRequester(bool show, uint32_t endReason, bool released) {
  const std::shared_ptr<BackendChannel> requester = Requester();
  if (!requester) return;
  SessionStart start = StatusFields(endReason);
  start.show = show;
  start.released = released;
  const SessionStatusRecord record = BuildSessionStatusRecord(start);
  WriteBounded(requester, &record, sizeof record);
}

void Session::SendStatusToBackend(uint32_t endReason) {
  const SessionStatusRecord record = BuildSessionStatusRecord(StatusFields(endReason));
  WriteBounded(nullptr, &record, sizeof record);
}

void Session::SendPictureChunks() {
  const std::shared_ptr<BackendChannel> requester = Requester();
  if (!requester) return;
  std::vector<uint8_t> picture;
  {
    std::lock_guard lock(dataLock_);
    picture = picture_;
  }
  if (picture.empty()) return;
  ServiceChannel& box = requester->toProcess;
  const size_t capacity = PictureChunkCapacity(kProcessMailboxSize);
  PictureChunkHeader header;
  header.totalSize = static_cast<uint32_t>(picture.size());
  header.sessionId = id_;
  for (size_t offset = 0; offset < picture.size();) {
    const size_t length = std::min(capacity, picture.size() - offset);
    header.continuation = offset == 0 ? 0 : 1;
    const std::span<const uint8_t> chunk(picture.data() + offset, length);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChannelWriteTimeoutMs);
    int result = kChannelTimeout;
    while (result == kChannelTimeout) {
      std::lock_guard write(channelWriteLock_);
      result = box.WaitWritable(StepMs(timings_.channelWaitStep));
      if (result == kChannelDone) {
        result = box.WriteInPlace([&](std::span<uint8_t> slot) { return WritePictureChunk(slot, header, chunk); });
      } else if (result == kChannelTimeout && std::chrono::steady_clock::now() >= deadline) {
        break;
      }
    }
    if (result != kChannelDone) return;  // a requester that does not read gets no more of it
    offset += length;
  }
}

// ---- closing ----

void Session::Close(uint32_t reason) {
  uint32_t before = state_.load();
  do {
    if (before == kSessionReserved || before == kSessionClosed) return;
  } while (!state_.compare_exchange_weak(before, kSessionClosed));
  closeReason_.store(reason);
  if (before == kSessionAwaitingAcceptance || before == kSessionRequestSubmitted || before == kSessionAccepted) {
    if (outgoing_.load()) {
      listener_.ReportSessionWithdrawn(id_);
    } else {
      listener_.ReportSessionRejected(id_, RelayToken().value_or(SessionToken{}));
    }
  }
  listener_.OnSessionFinished(id_);
}

void Session::SendFinalStatus() {
  const uint32_t reason = closeReason_.load();
  SendStatusToBackend(reason);
  SendStatusToRequester(false, reason, false);
  DropBackendChannel();
  ShutdownConnection();
}

void Session::ShutdownConnection() {
  std::lock_guard lock(socketLock_);
  connectionShut_ = true;
  if (tls_) tls_->Close();  // wakes its waiters; the connection itself stays ours
  if (tcpHandle_ != kNoSocket) ShutdownSocket(tcpHandle_);
}

void Session::JoinThreads() {
  ShutdownConnection();  // first, so that every blocked read and write returns
  for (std::thread* thread : {&connectThread_, &watchThread_, &networkPump_, &backendPump_}) {
    if (thread->joinable()) thread->join();
  }
  std::lock_guard lock(socketLock_);
  tls_.reset();
  stream_.reset();
  if (tcp_) tcp_->Close();
  tcp_.reset();
  tcpHandle_ = kNoSocket;
}

// ---- the relay connection ----

SetupLimit Session::RelaySetupLimit() const {
  return SetupLimit::Within(timings_.connectSetupLimit).CancelledBy(&connectionShut_);
}

bool Session::ConnectTcp(const SetupLimit& limit) {
  auto tcp = std::make_unique<NetworkSocketWin>();
  tcp->LimitSetup(limit);
  {
    std::lock_guard lock(config_.mutex);
    config_.ReadSystemProxy();
    if (config_.proxyMode != 0 && !config_.proxyHost.empty() && !config_.proxyPort.empty()) {
      tcp->SetProxy(config_.proxyHost, config_.proxyPort, config_.proxyUsername, config_.proxyPassword);
    }
  }
  std::string host;
  std::string port;
  {
    std::lock_guard lock(dataLock_);
    host = relayHost_;
    port = relayPort_;
  }
  NetworkSocketWin* raw = tcp.get();
  {
    std::lock_guard lock(socketLock_);
    if (connectionShut_) return false;
    tcp_ = std::move(tcp);
  }
  if (raw->Connect(host, port, kProtocolTcp) != kSocketOk) return false;
  std::lock_guard lock(socketLock_);
  if (connectionShut_) return false;
  tcpHandle_ = raw->Handle();
  stream_ = std::make_unique<RelayStream>(*raw);
  return true;
}

bool Session::InstallTls(std::unique_ptr<SSLSocket> tls) {
  std::unique_ptr<SSLSocket> old;
  std::lock_guard lock(socketLock_);
  if (connectionShut_) return false;
  old = std::move(tls_);
  tls_ = std::move(tls);
  return true;
}

bool Session::StartRelayTls(const SetupLimit& limit) {
  if (ControlTlsContext() == nullptr) return false;
  std::string host;
  std::string port;
  {
    std::lock_guard lock(dataLock_);
    host = relayHost_;
    port = relayPort_;
  }
  auto tls = std::make_unique<SSLSocket>(ControlTlsContext(), stream_.get());
  tls->LimitSetup(limit);
  if (!InstallTls(std::move(tls))) return false;
  // The stream only reports its connection, so this is the handshake with the relay's name
  // for SNI, the host-name check and the certificate verification.
  return tls_->Connect(host, port, kProtocolTcp) == kSocketOk;
}

bool Session::WaitForRelayByte() {
  // In slices, because shutting a socket down does not wake a blocked receive everywhere
  // (it does not under Wine); the shutdown flag is looked at between them.
  for (;;) {
    SocketHandle handle = kNoSocket;
    {
      std::lock_guard lock(socketLock_);
      if (connectionShut_) return false;
      handle = tcpHandle_;
    }
    if (WaitForSocket(handle, false, kTlsWaitSliceMs)) return true;
  }
}

bool Session::SendAll(const void* data, size_t length) { return tls_->Send(data, length) == kSocketOk; }

bool Session::ReadExactly(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const int32_t got = tls_->Receive(p, length);
    if (got <= 0) return false;
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

void Session::ConnectEndToEnd() {
  const std::optional<SessionToken> own = RelayToken();
  const SetupLimit limit = RelaySetupLimit();
  if (!own || !ConnectTcp(limit) || !StartRelayTls(limit)) return Close(kCloseFailure);
  SessionToken expected{};
  if (!SendAll(own->data(), kTokenSize) || !ReadExactly(expected.data(), kTokenSize)) return Close(kCloseFailure);
  // The relay's TLS layer ends here; what follows on the same connection is the relay's
  // signal byte and then the partner's own bytes.
  tls_->Shutdown();
  Say("Wait fr signal");
  uint8_t signal = 0xFF;
  if (!WaitForRelayByte() || tcp_->Receive(&signal, 1) != 1) return Close(kCloseFailure);
  if (signal == 1) return Close(kCloseTooManySessions);
  if (signal != 0) return Close(kCloseFailure);
  if (state_.load() == kSessionClosed) return;

  // The partners' own TLS: the viewer is the server. The relay pairs the two connections by
  // their tokens, and the tokens are all that this layer checks: each side proves itself by
  // sending the token the relay announced for it.
  SessionToken received{};
  if (outgoing_.load()) {
    ssl_ctx_st* context = GetServerTlsContext();
    if (context == nullptr || !InstallTls(std::make_unique<SSLSocket>(context, stream_.get()))) {
      return Close(kCloseFailure);
    }
    const SocketResult accepted = tls_->HandshakeAsServer();
    if (accepted != kSocketOk) {
      WriteLog("SSLSocket", kLogError, "SSL accept error: %d", static_cast<int>(accepted));
      return Close(kCloseFailure);
    }
    tls_->SetNoDelay(true);
    if (!SendAll(own->data(), kTokenSize) || !ReadExactly(received.data(), kTokenSize) ||
        CRYPTO_memcmp(received.data(), expected.data(), kTokenSize) != 0) {
      return Close(kCloseFailure);
    }
  } else {
    if (PeerClientTlsContext() == nullptr ||
        !InstallTls(std::make_unique<SSLSocket>(PeerClientTlsContext(), stream_.get()))) {
      return Close(kCloseFailure);
    }
    tls_->SetNoDelay(true);
    if (tls_->Handshake() != kSocketOk) return Close(kCloseFailure);
    Say("Opening new ssl ok");
    if (!ReadExactly(received.data(), kTokenSize)) return Close(kCloseFailure);
    Say("Read token");
    if (CRYPTO_memcmp(received.data(), expected.data(), kTokenSize) != 0) return Close(kCloseFailure);
    Say("Equal");
    if (!SendAll(own->data(), kTokenSize)) return Close(kCloseFailure);
  }
  OnEstablished();
}

void Session::ConnectRelayed() {
  const std::optional<SessionToken> token = RelayToken();
  const SetupLimit limit = RelaySetupLimit();
  {
    std::lock_guard lock(dataLock_);
    const std::string line = "Session connect to " + relayHost_ + " " + relayPort_;
    Say(line.c_str());
  }
  if (!token || !ConnectTcp(limit)) return Close(kCloseFailure);
  if (!StartRelayTls(limit)) {
    Say("CONNECT ERROR============================");
    return Close(kCloseFailure);
  }
  SessionToken ignored{};
  uint8_t status = 0xFF;
  if (!SendAll(token->data(), kTokenSize) || !ReadExactly(ignored.data(), kTokenSize) || !ReadExactly(&status, 1) ||
      status != 0) {
    return Close(kCloseFailure);
  }
  tls_->SetNoDelay(true);
  OnEstablished();
}

void Session::OnEstablished() {
  // A process lost while connecting left the session in state 7; it stays there until the
  // replacement is bound, and the pumps start all the same.
  if (!CompareAndSetState(kSessionConnecting, kSessionEstablished) && state_.load() != kSessionBackendLost) return;
  established_.store(true);
  SendStatusToBackend(kCloseFailure);
  SendStatusToRequester(false, kCloseFailure, false);
  networkPump_ = StartGuardedThread(kThreadTag, [this] { NetworkToBackendThread(); });
  backendPump_ = StartGuardedThread(kThreadTag, [this] { BackendToNetworkThread(); });
  listener_.OnSessionEstablished(id_);
}

void Session::Send(const uint8_t* data, size_t length) {
  if (!established_.load() || !Carries(state_.load()) || length > kMaxDataPayload) return;
  std::lock_guard lock(tlsSendLock_);
  SendFramedLocked(data, length);
}

bool Session::SendFramedLocked(const uint8_t* data, size_t length) {
  const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  if (length <= kCoalescedPayload) {
    // Small messages (input, acknowledgements, most screen slices) go out as one TLS record.
    std::memcpy(sendBuffer_.data(), prefix, sizeof prefix);
    if (length > 0) std::memcpy(sendBuffer_.data() + sizeof prefix, data, length);
    return tls_->Send(sendBuffer_.data(), sizeof prefix + length) == kSocketOk;
  }
  return tls_->Send(prefix, sizeof prefix) == kSocketOk && tls_->Send(data, length) == kSocketOk;
}

void Session::SendReverseDirection(std::span<const uint8_t> slot) {
  SessionControlRecord header;
  std::span<const uint8_t> picture;
  if (!ParseSessionControlRecord(slot, header, picture)) return;
  ReverseDirectionPacket packet;
  packet.started = true;
  packet.displayName = FieldText(header.displayName);
  packet.picture.assign(picture.begin(), picture.end());
  const QueuedMessage message = SerializePacket(packet);
  Send(message.Data(), message.Size());
  listener_.OnReverseDirection(id_);
}

// ---- the pumps ----

void Session::NetworkToBackendThread() {
  while (Carries(state_.load())) {
    const int32_t length = tls_->ReadInt32();
    if (length <= 0 || static_cast<size_t>(length) > kMaxDataPayload) return Close(kCloseNetworkError);
    if (!ReadExactly(receiveBuffer_.data(), static_cast<size_t>(length))) return Close(kCloseNetworkError);
    const std::span<const uint8_t> payload(receiveBuffer_.data(), static_cast<size_t>(length));
    // Delivered or the session ends: one lost message would desynchronise the screen stream,
    // so a slow or restarting process is waited for, in steps that give the mutex up.
    for (;;) {
      const uint32_t state = state_.load();
      if (!Carries(state)) return;
      if (state == kSessionBackendLost) {
        std::this_thread::sleep_for(kStateSevenStep);
        continue;
      }
      int result = kChannelClosed;
      {
        std::lock_guard write(channelWriteLock_);
        if (channel_) {
          // Closed (1) and gone (3) come out of the wait itself.
          result = channel_->toProcess.WaitWritable(StepMs(timings_.channelWaitStep));
          if (result == kChannelDone) {
            result = channel_->toProcess.WriteInPlace(
                [&](std::span<uint8_t> slot) { return WriteDataRecord(slot, payload); });
          }
        }
      }
      if (result == kChannelDone) break;
      if (result == kChannelTooLarge) {
        TLOG(kLogError, "Session (%llu) process mailbox too small for %d bytes", static_cast<unsigned long long>(id_),
             static_cast<int>(length));
        return Close(kCloseFailure);
      }
      // Closed or gone: the other pump notices and the session waits in state 7.
      if (result != kChannelTimeout) std::this_thread::sleep_for(kStateSevenStep);
    }
  }
}

void Session::BackendToNetworkThread() {
  for (;;) {
    const uint32_t state = state_.load();
    if (state == kSessionBackendLost) {
      BackendWatchdog();
      std::this_thread::sleep_for(timings_.backendWatchPeriod);
      continue;
    }
    if (state != kSessionEstablished) return;
    std::unique_lock pointer(channelPointerLock_);
    // A bounded wait, so the mutex is given up now and then; DropBackendChannel also ends it
    // at once by marking the channel closed before it asks for this mutex.
    const int waited =
        channel_ ? channel_->fromProcess.WaitReadable(StepMs(timings_.channelWaitStep)) : int{kChannelClosed};
    if (waited == kChannelTimeout) continue;
    if (waited != kChannelDone) {
      pointer.unlock();
      OnBackendGone();
      continue;
    }
    if (!channelReadLock_.try_lock()) {
      // DropBackendChannel holds it and waits for the pointer mutex.
      pointer.unlock();
      std::this_thread::sleep_for(kWatchStep);
      continue;
    }
    std::unique_lock read(channelReadLock_, std::adopt_lock);
    const uint32_t closeWith = HandleBackendRecord(channel_->fromProcess.Slot());
    channel_->fromProcess.Acknowledge();
    read.unlock();
    pointer.unlock();
    if (closeWith != 0) Close(closeWith);
  }
}

uint32_t Session::HandleBackendRecord(std::span<const uint8_t> slot) {
  // The slot is the other process's memory: every length is read once and checked before
  // anything is sent from it.
  switch (RecordKindOf(slot)) {
    case kRecordData: {
      std::span<const uint8_t> payload;
      if (!ParseDataRecord(slot, payload) || payload.empty()) {
        TLOG(kLogWarning, "Session (%llu) dropped a malformed data record", static_cast<unsigned long long>(id_));
        return 0;
      }
      std::lock_guard lock(tlsSendLock_);
      return SendFramedLocked(payload.data(), payload.size()) ? 0 : uint32_t{kCloseNetworkError};
    }
    case kRecordSessionControl: {
      SessionControlRecord header;
      std::span<const uint8_t> picture;
      if (!ParseSessionControlRecord(slot, header, picture)) return 0;
      if (header.command == kCommandElevate) {
        listener_.OnElevationRequested(id_);
      } else if (header.command == kCommandReverseOwnIdentity) {
        // A copy: what is parsed and what is sent must be the same bytes.
        const std::vector<uint8_t> copy(slot.begin(), slot.begin() + sizeof header + picture.size());
        SendReverseDirection(copy);
      } else if (header.command == kCommandReverseGivenIdentity) {
        const std::vector<uint8_t> copy(picture.begin(), picture.end());
        SetIdentity(FieldText(header.displayName), copy);
        listener_.OnReverseDirection(id_);
      }
      return 0;
    }
    case kRecordClose:
      return Carries(state_.load()) ? uint32_t{kCloseCancelled} : 0u;
    case kRecordDeviceSessionRequest: {
      DeviceSessionRequestRecord request;
      if (!CopyRecord(slot, request)) return 0;
      if (request.request != 0) {
        listener_.ReportDeviceSessionInit(id_);
        return 0;
      }
      std::string link;
      if (request.cancel == 0) {
        ServerEndpoints endpoints;
        {
          std::lock_guard lock(config_.mutex);
          endpoints = ResolveServerEndpoints([this](const char* key) -> std::optional<std::string> {
            return config_.ExtraValue(key);
          });
        }
        link = BuildDeviceWebLink(DeviceLinkPageAddress(endpoints), std::span<const uint8_t, 16>(request.token),
                                  FieldText(request.firstLink), FieldText(request.secondLink));
        if (link.empty()) {
          TLOG(kLogWarning, "Session (%llu) device link too long", static_cast<unsigned long long>(id_));
        }
      }
      {
        std::lock_guard lock(dataLock_);
        webLink_ = link;
      }
      SendStatusToRequester(request.cancel == 0 && !link.empty(), kCloseFailure, false);
      return 0;
    }
    case kRecordMonitorChoice: {
      MonitorChoiceRecord choice;
      if (!CopyRecord(slot, choice)) return 0;
      monitorIndex_.store(static_cast<int32_t>(choice.monitorIndex));
      SendStatusToRequester(false, kCloseFailure, false);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- loss and restart of the interactive process ----

void Session::OnBackendGone() {
  const bool reversing = reversed_.load();
  if (outgoing_.load() && !reversing) return Close(kCloseCancelled);
  const uint32_t state = state_.load();
  if (state == kSessionEstablished && !reversing && established_.load()) {
    std::lock_guard lock(tlsSendLock_);
    tls_->Send(kHostRestartingNotice, sizeof kHostRestartingNotice);
  }
  if (state == kSessionConnecting || state == kSessionEstablished) {
    if (CompareAndSetState(static_cast<SessionState>(state), kSessionBackendLost)) listener_.OnBackendLost(id_);
    return;
  }
  if (state == kSessionBackendLost) return;
  Close(kCloseCancelled);
}

void Session::BackendWatchdog() {
  if (!waiting_.load() || elevatedWait_.load()) return;
  std::lock_guard lock(watchdogLock_);
  const int64_t now = NowNs();
  if (now - lastLaunchNs_.load() < timings_.relaunchInterval.count()) return;
  if (relaunchCount_.fetch_add(1) + 1 > 9) return Close(kCloseFailure);
  lastLaunchNs_.store(now);
  StartSessionBackend(serviceInstalled.load() ? administrator_.load() : false);
}

void Session::BackendWatchThread() {
  // Runs until the relay handshakes are done. A process lost meanwhile leaves the session in
  // state 7, and this thread relaunches it until the replacement is bound.
  while (!established_.load()) {
    const uint32_t state = state_.load();
    if (state == kSessionConnecting) {
      bool alive = false;
      {
        std::lock_guard pointer(channelPointerLock_);
        alive = channel_ && channel_->IsAlive();
      }
      if (!alive) OnBackendGone();
      std::this_thread::sleep_for(kWatchStep);
    } else if (state == kSessionBackendLost) {
      BackendWatchdog();
      std::this_thread::sleep_for(timings_.backendWatchPeriod);
    } else {
      return;
    }
  }
}

}  // namespace torvix
