/*
 * Keeps one connection to the control server going across three threads that steer each other
 * through a single atomic state. The receive thread acts on that state in a loop: it connects,
 * reads messages, runs an update or waits. Other threads end a connection by changing the state
 * and closing the link, which makes the blocked read fail and brings the receive thread back to
 * its switch. Outgoing messages pass through a queue, tagged with a connection number that the
 * send thread compares before it writes. SetSessions has to come before Start, and Stop before
 * Join.
 */
#include "net/Controller.h"

#include <utility>

#include "core/ConstantTables.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "net/SocketResult.h"

namespace torvix {
namespace {

// Registering counts as connected because the registration itself has to be sent and its answer
// read in that state.
bool IsConnected(uint32_t state) { return state == kControllerRegistering || state == kControllerRegistered; }

// The bytes 00 00 01 02 give 258. Each shifted byte is widened to uint32_t first; as a plain int,
// a first byte of 0x80 or more would be shifted into the sign bit.
uint32_t ReadBigEndianU32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace

Controller::Controller(bool service, Seams seams, const ControllerTimings& timings)
    : service_(service), seams_(seams), timings_(timings) {}

// Stop has to come first, since the thread loops run until running_ is false and Join would
// otherwise wait without end. Destroying a std::thread that is still joinable would terminate the
// process.
Controller::~Controller() {
  Stop();
  Join();
}

// A steady clock is not moved by changes to the system time, so the difference of two readings is
// usable as a quiet time.
int64_t Controller::SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t Controller::Now() const { return seams_.clock(); }

void Controller::Start() {
  PublishState();
  // Runs on the caller's thread before the others exist, so a state set here is the first one the
  // receive thread sees.
  RunStartFlags();
  // Has to be true before the threads start, because each of their loops tests it first and would
  // end at once.
  running_ = true;
  keepAlivePending_ = false;
  lastTraffic_ = Now();
  receiveThread_ = StartGuardedThread("Controller", [this] { ReceiveThread(); });
  sendThread_ = StartGuardedThread("Controller", [this] { SendThread(); });
  watchdogThread_ = StartGuardedThread("Controller", [this] { WatchdogThread(); });
  // A failure here ends the threads just started by way of Stop, but they still have to be joined.
  if (!sessions_->StartListening()) Stop();
}

// The joinable test allows a second call, or one without a Start. None of the three threads may
// call this, as it would be joining itself; that is why Stop only signals and leaves the waiting
// to Join.
void Controller::Join() {
  for (std::thread* thread : {&receiveThread_, &sendThread_, &watchdogThread_}) {
    if (thread->joinable()) thread->join();
  }
}

// One-shot requests that installation, update and replacement of the background process
// leave behind. The first two are cleared whatever the starts return, so a failing start
// cannot repeat them at every start; the last two stay until their starts succeed.
void Controller::RunStartFlags() {
  IControllerSettings& settings = seams_.settings;
  IControllerHost& host = seams_.host;
  if (settings.HasStartFlag(StartFlag::kJustUpdateFailed)) {
    if (!service_) host.StartUserProcess("--app");
    host.StartUserProcess("--tray");
    // Makes the receive thread begin with the reconnectWait pause instead of connecting straight
    // away after a failed update.
    state_ = kControllerWaitingToReconnect;
    PublishState();
    settings.ClearStartFlag(StartFlag::kJustUpdateFailed);
  }
  if (settings.HasStartFlag(StartFlag::kJustInstalled)) {
    host.StartUserProcess("--tray");
    host.StartUserProcess("");
    host.StartUserProcess("--install_dialog");
    settings.ClearStartFlag(StartFlag::kJustInstalled);
  }
  if (settings.HasStartFlag(StartFlag::kJustUpdated)) {
    seams_.update.Cleanup();
    if (host.LaunchUserProcesses(false)) settings.ClearStartFlag(StartFlag::kJustUpdated);
  }
  if (settings.HasStartFlag(StartFlag::kStartFrontend)) {
    // Both results are taken before the test, so a failed first start does not suppress the
    // second. If just one succeeds, the flag stays and both are started again next time.
    const bool app = host.StartUserProcess("");
    const bool tray = host.StartUserProcess("--tray");
    if (app && tray) settings.ClearStartFlag(StartFlag::kStartFrontend);
  }
}

void Controller::Stop() {
  // Cleared before the link is closed: a thread whose read or write then fails finds running_
  // false in CloseConnection and leaves the state at "closing" instead of going back to
  // "disconnected".
  running_ = false;
  stopping_ = true;
  state_ = kControllerClosing;
  seams_.link.Close();
  sendSignal_.Stop();
  WakePauses();
}

// Leaves running_ true, so the receive thread finds "closing", turns it into "disconnected" and
// connects again with freshly read settings. The wake-up cuts short the retry pause in
// ConnectOnce, which watches for a state other than "disconnected".
void Controller::Reconnect() {
  state_ = kControllerClosing;
  seams_.link.Close();
  WakePauses();
}

template <typename Wake>
void Controller::Pause(std::chrono::nanoseconds duration, Wake wake) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // The condition is tested before the first sleep, so a stop that has already happened returns at
  // once. A notification that leaves it false resumes the wait for the remaining time.
  pauseSignal_.wait_for(lock, duration, [&] { return !running_ || wake(); });
}

// The flags that Pause tests change outside pauseMutex_. Taking the mutex once before notifying
// means a waiter has either yet to test them or is already asleep; without it the notification
// could fall between its test and its sleep and be lost.
void Controller::WakePauses() {
  { std::lock_guard<std::mutex> lock(pauseMutex_); }
  pauseSignal_.notify_all();
}

// A null pointer keeps the present value, while a pointer to an empty string clears it. Nothing is
// announced until the next PublishState.
void Controller::SetIdentity(const std::string* address, const std::string* alias) {
  std::lock_guard<std::mutex> lock(identityMutex_);
  if (address != nullptr) address_ = *address;
  if (alias != nullptr) alias_ = *alias;
}

void Controller::PublishState() {
  std::lock_guard<std::mutex> lock(identityMutex_);
  ControllerStatus status;
  // State and reason are read under the lock, so of two threads publishing at once the later one
  // also hands over the later values.
  status.state = state_;
  status.reason = reason_;
  status.address = address_;
  status.alias = alias_;
  sessions_->PublishState(status);
}

void Controller::QueueMessage(FramedMessage bytes) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Tested under the same mutex under which ConnectOnce raises the connection number and clears
    // the queue, so a message is tagged with the connection that was current when it was accepted.
    if (!IsConnected(state_)) return;
    queue_.push_back(Outgoing{connection_, std::move(bytes)});
  }
  // One post goes with each entry, because the send thread takes one entry per wait. Posting after
  // the unlock keeps the woken thread from running into a held mutex.
  sendSignal_.Post();
}

void Controller::CloseConnection(int32_t reason, bool fromSendThread) {
  TLOG(kLogWarning, "Controlconnection closed %s", SocketResultText(reason));
  seams_.link.Close();
  if (!running_) return;  // stopping: the state stays "closing"
  uint32_t state = state_;
  for (;;) {
    // Only the receive thread may take "closing" to "disconnected", as it is the one that connects
    // next. A failed write during "closing" therefore changes nothing more.
    const bool leaves = IsConnected(state) || (!fromSendThread && state == kControllerClosing);
    if (!leaves) return;
    // A failed exchange loads the current state into `state`, and the decision is made again. If
    // "registered" has meanwhile become "updating", the next round returns and the update goes
    // ahead.
    if (state_.compare_exchange_weak(state, kControllerDisconnected)) break;
  }
  reason_ = reason;
  PublishState();
}

// ---- Receive thread ----

void Controller::ReceiveThread() {
  while (running_) {
    switch (state_.load()) {
      case kControllerDisconnected:
        ConnectOnce();
        break;
      case kControllerRegistering:
      case kControllerRegistered:
        ReceiveOne();
        break;
      case kControllerUpdating:
        RunUpdate();
        break;
      case kControllerWaitingToReconnect: {
        Pause(timings_.reconnectWait, [] { return false; });
        uint32_t waiting = kControllerWaitingToReconnect;
        // Exchanged only if still waiting: a Reconnect or Stop during the pause has set "closing",
        // and that must not be overwritten.
        state_.compare_exchange_strong(waiting, kControllerDisconnected);
        break;
      }
      default:  // closing
        // After a Reconnect this yields "disconnected" and the next round connects. After a Stop
        // it returns early and the loop ends.
        CloseConnection(kSocketOk, false);
        break;
    }
  }
}

void Controller::ConnectOnce() {
  const std::string none;
  // Address and alias belong to one registration, so those of the previous connection are dropped
  // before the next attempt.
  SetIdentity(&none, &none);
  TLOG(kLogInfo, "Connecting to controlserver ...");
  IControllerSettings::Connection settings = seams_.settings.ReadConnection();
  const ProxySettings& proxy = settings.proxy;
  // A mode without both host and port counts as no proxy. The same link object serves every
  // attempt, so the other branch has to clear a proxy set earlier.
  if (proxy.mode != 0 && !proxy.host.empty() && !proxy.port.empty()) {
    seams_.link.SetProxy(proxy);
    TLOG(kLogInfo, "Proxy used %s:%s", proxy.host.c_str(), proxy.port.c_str());
  } else {
    seams_.link.ClearProxy();
    TLOG(kLogInfo, "No proxy used");
  }
  // A write the send thread checked before the last close finishes on the old connection.
  { std::lock_guard<std::mutex> barrier(sendMutex_); }
  // The stop flag also ends a set-up that began just after the Close of a Stop.
  const SetupLimit limit = SetupLimit::Within(timings_.connectSetupLimit).CancelledBy(&stopping_);
  const int result = seams_.link.Connect(settings.controlHost, settings.controlPort, limit);
  if (result != 0) {
    // A failure caused by Stop is not an error to report, so reason and published state stay as
    // they are.
    if (!running_) return;
    reason_ = result;
    PublishState();
    // A reconnect request during the attempt skips the pause: the settings have changed.
    Pause(timings_.connectRetry, [this] { return state_ != kControllerDisconnected; });
    return;
  }
  TLOG(kLogInfo, "Connected to controlserver, registering ...");
  // Computed before the state says "registering", so that nothing else can be queued
  // in front of the registration while the identifiers are worked out.
  const MachineIds ids = seams_.host.ComputeMachineIds();
  FramedMessage hello{kConnectionPreamble};
  FramedMessage registration = BuildRegister({settings.addressToken, ids.hardwareId, ids.legacyHardwareId});
  bool registering = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    uint32_t expected = kControllerDisconnected;
    // A stop or reconnect that arrived while connecting wins: this connection is dropped.
    if (running_ && state_.compare_exchange_strong(expected, kControllerRegistering)) {
      registering = true;
      const uint64_t connection = ++connection_;
      // Leftovers of earlier connections go, and the two opening messages enter under the same
      // lock that set "registering". Another thread's QueueMessage either still sees
      // "disconnected" and drops its message, or lines up behind them.
      queue_.clear();
      queue_.push_back(Outgoing{connection, std::move(hello)});
      queue_.push_back(Outgoing{connection, std::move(registration)});
      lastTraffic_ = Now();
      keepAlivePending_ = false;
      reason_ = 0;
    }
  }
  if (!registering) {
    // The Close made by Stop or Reconnect may have run before this connection was complete, so it
    // has to be closed here as well.
    seams_.link.Close();
    return;
  }
  PublishState();
  // Two posts for the two entries; with a single one the registration would stay in the queue
  // until some later message was posted.
  sendSignal_.Post();
  sendSignal_.Post();
}

// A stream may deliver fewer bytes than asked for, for example a 4-byte header as 1 and then 3, so
// the loop goes on until all are there. A result of zero or less ends it. A length of 0 succeeds
// without reading, which lets an empty body through.
bool Controller::ReceiveExactly(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const int got = seams_.link.Receive(buffer + done, length - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void Controller::ReceiveOne() {
  uint8_t header[4];
  if (!ReceiveExactly(header, sizeof header)) {
    CloseConnection(kSocketConnectionError, false);
    return;
  }
  const uint32_t length = ReadBigEndianU32(header);
  // Checked before the buffer is allocated, so the length sent by the server cannot demand more
  // memory than the limit. The body stays unread, which leaves no known start for the next
  // message, hence the close.
  if (length > kMaxControlMessageLength) {
    TLOG(kLogWarning, "Controlconnection message of %u bytes refused", length);
    CloseConnection(kSocketConnectionError, false);
    return;
  }
  std::vector<uint8_t> body(length);
  if (!ReceiveExactly(body.data(), body.size())) {
    CloseConnection(kSocketConnectionError, false);
    return;
  }
  // Any complete message restarts the quiet time, even one dropped just below. Among the messages,
  // only a keep-alive also clears keepAlivePending_.
  lastTraffic_ = Now();
  ServerMessage message;
  if (!message.Parse(body.data(), body.size())) return;  // not JSON or no "type": dropped quietly
  HandleMessage(message);
}

void Controller::HandleMessage(const ServerMessage& message) {
  switch (message.Kind()) {
    case ServerMessageKind::kRegisterResponse:
      OnRegisterResponse(message);
      break;
    case ServerMessageKind::kKeepAlive:
      lastTraffic_ = Now();
      keepAlivePending_ = false;
      break;
    case ServerMessageKind::kSessionInit:
      OnSessionInit(message);
      break;
    case ServerMessageKind::kSessionState:
      OnSessionState(message);
      break;
    case ServerMessageKind::kAliasResponse:
      OnAliasResponse(message);
      break;
    case ServerMessageKind::kUpdateRequest:
      OnUpdateRequest(message);
      break;
    case ServerMessageKind::kOther:
      TLOG(kLogError, "Received unknown packet from controlserver %s", message.TypeText().c_str());
      break;
  }
}

// Reached from the receive loop after OnUpdateRequest. A started updater is given the grace
// period, during which a Stop ends the pause. If the process is still running afterwards, or the
// updater did not start, the client goes on to wait and then reconnects.
void Controller::RunUpdate() {
  const int result = seams_.update.StartUpdater(service_, updatePath_);
  if (result == IUpdateClient::kUpdaterStarted) Pause(timings_.updaterGrace, [] { return false; });
  if (!running_) return;
  state_ = kControllerWaitingToReconnect;
  PublishState();
}

// ---- Send thread ----

void Controller::SendThread() {
  while (running_) {
    if (!sendSignal_.Wait()) return;
    Outgoing entry;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.empty()) continue;  // cleared when a new connection started
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    std::lock_guard<std::mutex> sending(sendMutex_);
    // An entry tagged 3 that was taken from the queue just before connection 4 began is dropped
    // here. The test and the write share sendMutex_, so no new connection can start between them.
    if (entry.connection != connection_ || !IsConnected(state_)) continue;
    if (seams_.link.Send(entry.bytes.data(), entry.bytes.size()) != 0) CloseConnection(kSocketConnectionError, true);
  }
}

// ---- Watchdog thread ----

void Controller::WatchdogThread() {
  while (running_) {
    sessions_->Dispatch();
    uint32_t state = state_;
    if (IsConnected(state)) {
      const int64_t now = Now();
      const int64_t quiet = now - lastTraffic_;
      if (!keepAlivePending_ && quiet >= timings_.keepAliveAfter.count()) {
        // Restarting the quiet time makes timeoutAfter count from the keep-alive, not from the
        // last message. If the limits were 30 s and 10 s, a connection silent since second 0 would
        // be asked at about 30 and given up at about 40, each up to one watchdog period later.
        lastTraffic_ = now;
        keepAlivePending_ = true;
        QueueMessage(BuildKeepAlive());
      } else if (keepAlivePending_ && quiet >= timings_.timeoutAfter.count()) {
        TLOG(kLogWarning, "Controlconnection timed out");
        // Closes only if the state is still the one read at the top of this round, so a change
        // made meanwhile by another thread wins. The closed link fails the receive thread's read,
        // and that thread then moves on to "disconnected".
        if (state_.compare_exchange_strong(state, kControllerClosing)) seams_.link.Close();
      }
    }
    Pause(timings_.watchdogPeriod, [] { return false; });
  }
}

// ---- Outgoing messages ----

void Controller::SendSessionInit(const std::string& address, const std::string& passwordHash, uint64_t sessionId,
                                 const std::string& displayName, const uint8_t* picture, size_t pictureLength) {
  SessionInitFields fields{address, passwordHash, sessionId, displayName, {}};
  // A null pointer or a zero length sends the session init with an empty picture.
  if (picture != nullptr && pictureLength != 0) fields.picture.assign(picture, picture + pictureLength);
  QueueMessage(BuildSessionInit(fields));
}

void Controller::SendSessionWithdrawn(uint64_t sessionId) { QueueMessage(BuildSessionWithdrawn(sessionId)); }

void Controller::SendSessionAccepted(uint64_t sessionId, const RelayToken& token) {
  QueueMessage(BuildSessionAccepted(sessionId, token));
}

void Controller::SendSessionRejected(uint64_t sessionId, const RelayToken& token) {
  QueueMessage(BuildSessionRejected(sessionId, token));
}

void Controller::SendRegisterAlias(const std::string& alias, uint64_t frontendId) {
  QueueMessage(BuildRegisterAlias(alias, frontendId));
}

void Controller::SendUnregisterAlias(uint64_t frontendId) { QueueMessage(BuildUnregisterAlias(frontendId)); }

void Controller::SendDeviceSessionInit(uint64_t sessionId) { QueueMessage(BuildDeviceSessionInit(sessionId)); }

// Works on the same flag as RunStartFlags and clears it only after a successful launch, so
// whichever of the two succeeds first ends the notice.
void Controller::LaunchPendingUpdateNotice() {
  if (seams_.settings.HasStartFlag(StartFlag::kJustUpdated) && seams_.host.LaunchUserProcesses(false)) {
    seams_.settings.ClearStartFlag(StartFlag::kJustUpdated);
  }
}

// ---- Incoming messages (receive thread) ----

void Controller::OnRegisterResponse(const ServerMessage& message) {
  const RegisterResponse response = message.ReadRegisterResponse();
  std::string address;
  std::string alias;
  if (!response.addressToken) {
    TLOG(kLogWarning, "Registration response contained no address token");
  } else {
    seams_.settings.StoreAddressToken(*response.addressToken);
  }
  if (!response.address) {
    TLOG(kLogError, "Registration response contained no address");
  } else {
    address = *response.address;
  }
  if (response.alias) alias = *response.alias;
  SetIdentity(&address, &alias);
  TLOG(kLogInfo, "Registered with %s %s", address.c_str(), alias.c_str());
  uint32_t registering = kControllerRegistering;
  // On failure the exchange puts the actual state into `registering`. A repeated answer while
  // already registered thus still publishes the new identity, while one arriving during "closing"
  // is ignored.
  if (!state_.compare_exchange_strong(registering, kControllerRegistered) && registering != kControllerRegistered) {
    return;  // the connection is already being closed
  }
  reason_ = 0;
  PublishState();
}

void Controller::OnSessionInit(const ServerMessage& message) {
  SessionInitRequest request;
  switch (message.ReadSessionInit(request)) {
    case SessionInitProblem::kNone:
      break;
    case SessionInitProblem::kMissingMembers:
      TLOG(kLogError, "Received session init was invalid");
      return;
    case SessionInitProblem::kBadRelayAddress:
      TLOG(kLogError, "Received session init session server was invalid %s", request.serverText.c_str());
      return;
    case SessionInitProblem::kBadToken:
      TLOG(kLogWarning, "Received session init carried an unusable session token");
      return;
  }
  bool unattended = false;
  // Unattended access needs both the service and a password hash in the request; otherwise the
  // stored hash is not even read.
  if (service_ && request.passwordHash) {
    unattended = IsUnattendedMatch(service_, seams_.settings.UnattendedPasswordHash(), &*request.passwordHash);
  }
  TLOG(kLogInfo, "Received session init request");
  IncomingSession session;
  session.displayName = std::move(request.displayName);
  session.picture = std::move(request.picture);
  session.relay = std::move(request.relay);
  session.token = request.token;
  session.acceptedUnattended = unattended;
  // The session has to be added first, because accepting it needs the id returned here. Without an
  // unattended match it is only added.
  const uint64_t id = sessions_->AddIncomingSession(std::move(session));
  if (unattended) sessions_->AcceptSession(id, true);
}

void Controller::OnSessionState(const ServerMessage& message) {
  using Kind = SessionStateAction::Kind;
  const SessionStateAction action = message.ReadSessionState();
  switch (action.kind) {
    case Kind::kIgnored:
      break;
    case Kind::kNotIdentifiable:
      TLOG(kLogError, "Received session state was invalid - not identifiable");
      break;
    case Kind::kMalformed:
      TLOG(kLogWarning, "Received session state carried an unusable id or token");
      break;
    case Kind::kUnknownState:
      TLOG(kLogError, "Received session state contained unknown state %s", action.text.c_str());
      break;
    case Kind::kCloseByToken:
      sessions_->CloseSessionByToken(action.token, action.reason);
      break;
    case Kind::kCloseById:
      sessions_->CloseSession(action.sessionId, action.reason);
      break;
    case Kind::kRelayAssigned:
      sessions_->AssignRelay(action.sessionId, RelayAddress{action.host, action.port}, action.token);
      break;
    case Kind::kDeviceTokens:
      sessions_->CreateDeviceSession(action.sessionId, action.token, action.deviceToken, action.host, action.port,
                                     action.host, action.path);
      break;
    case Kind::kAccepted:
      sessions_->AcceptSession(action.sessionId, false);
      break;
  }
}

void Controller::OnAliasResponse(const ServerMessage& message) {
  const AliasResponse response = message.ReadAliasResponse();
  // Without a code no frontend is answered, even if the message names one.
  if (!response.hasCode) return;
  switch (response.result) {
    case kAliasRegistered:
      // Relies on ReadAliasResponse reporting kAliasRegistered only together with an alias; a
      // "registered" code without one arrives as kAliasFailed below.
      SetIdentity(nullptr, &*response.alias);
      PublishState();
      break;
    case kAliasUnregistered: {
      const std::string none;
      SetIdentity(nullptr, &none);
      PublishState();
      break;
    }
    case kAliasFailed:
      if (!response.knownCode) {
        TLOG(kLogError, "Received alias response contained unknown code %s", response.code.c_str());
      } else if (response.code == "registered") {
        TLOG(kLogWarning, "Alias response registered no alias");
      } else {
        TLOG(kLogWarning, "Alias registration/unregistration failed for unknown reason");
      }
      break;
    default:
      break;
  }
  // By now the own alias is already updated and published, so a missing frontend id costs only the
  // direct answer.
  if (!response.frontendId) {
    TLOG(kLogWarning, "Alias response contained no frontend uuid");
    return;
  }
  sessions_->AnswerAlias(*response.frontendId, response.result);
}

void Controller::OnUpdateRequest(const ServerMessage& message) {
  const UpdateRequest request = message.ReadUpdateRequest();
  if (!request.valid) {
    TLOG(kLogError, "Update request invalid - no version or path");
    return;
  }
  if (!request.newer) {
    TLOG(kLogError, "Update request invalid - already newer version");
    return;
  }
  updatePath_ = request.path;
  // Set before the link is closed: a write failing on the closed link then finds "updating" in
  // CloseConnection, which leaves that state alone, and the next round of the receive loop runs
  // the update with the path stored above.
  state_ = kControllerUpdating;
  sessions_->OnUpdatePending();
  seams_.link.Close();
  PublishState();
}

}  // namespace torvix
