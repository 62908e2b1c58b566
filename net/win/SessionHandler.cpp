/*
 * Turns what other threads report about sessions and interactive processes into queued events,
 * which Dispatch works off on one thread before it runs the periodic ticks. Because session
 * callbacks such as OnSessionFinished merely queue, a handler can call into a session while it
 * walks the session map without an entry vanishing under it. A session enters the map through an
 * added or device-tokens event, gets its interactive process through OnConnected, and leaves in
 * OnFinished, which passes it to a deleter thread. A started process is noted by type and id, and
 * that note is consumed when the process connects and is taken. The frontend map, display slot,
 * published state, started list and deleter count each have their own mutex.
 */
#include "net/win/SessionHandler.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ConfigFiles.h"
#include "core/ConstantTables.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/win/ServiceChannel.h"
#include "net/SessionRights.h"
#include "core/win/ProcessUtils.h"
#include "net/win/Session.h"

namespace torvix {
namespace {

// Processes started for sessions and the display that have not connected yet, newest last.
constexpr size_t kStartedProcessesKept = 32;

using ULL = unsigned long long;

// Picks the processes that OnConnected keeps in the frontend map. The display, install and
// stop-request types are handled by branches of their own there, and what is left is offered to
// the sessions.
bool IsFrontendType(uint32_t type) {
  return type == kProcessMainWindow || type == kProcessSettings || type == kProcessTray || type == kProcessDialog ||
         type == kProcessLocalSettings;
}

}  // namespace

// The activity time starts at the present, since its initial 0 would look like a very long idle
// period on a clock that has been running for a while.
SessionHandler::SessionHandler(bool service, GlobalConfig& config, LastConnectionsList& lastConnections,
                               SessionHandlerListener& listener, const SessionTimings& timings)
    : service_(service), config_(config), lastConnections_(lastConnections), listener_(listener), timings_(timings) {
  lastUserActivity_ = Now();
  // Process ids are reused: before the service makes the mailboxes of an id again, a dead
  // channel it still keeps under that id goes.
  backend_.SetStaleChannelCallback([this](uint32_t processId) { DropStaleChannel(processId); });
}

SessionHandler::~SessionHandler() {
  // Nothing dispatches any more: end what is left here, then wait for the deleters, whose
  // sessions may still call into this object until they are gone.
  for (auto& entry : sessions_) entry.second->Close(kCloseCancelled);
  // Every session was told to close in the loop before, so they wind down side by side and the
  // joins here do not add up one full shutdown after another. The final status goes out before the
  // join, in the same order as in DeleteSessionThread.
  for (auto& entry : sessions_) {
    entry.second->SendFinalStatus();
    entry.second->JoinThreads();
  }
  sessions_.clear();
  std::unique_lock<std::mutex> lock(deleterMutex_);
  // Deleters are detached and cannot be joined, so the count is the sole sign that they are done.
  // It is raised before a deleter starts, so one that has not run yet is waited for too.
  deletersDone_.wait(lock, [this] { return deleters_ == 0; });
}

// Nanoseconds on the steady clock, which wall-clock changes do not move. Values are good for
// differences within this process, not as dates.
int64_t SessionHandler::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Draws again on 0, which events without a session carry as their id, and on kNoSession, which
// marks a session without a linked device session. An id already in the map is not ruled out here;
// the insertion in HandleEvent or OnDeviceTokens then keeps the older session.
SessionId SessionHandler::NewSessionId() const {
  SessionId id = 0;
  do {
    id = RandomU64();
  } while (id == 0 || id == kNoSession);
  return id;
}

void SessionHandler::Push(SessionEvent event) { events_.Push(std::move(event)); }

SessionEvent SessionHandler::Event(SessionEventKind kind, SessionId id, SessionEvent::Payload payload) {
  SessionEvent event;
  event.kind = kind;
  event.id = id;
  event.payload = std::move(payload);
  return event;
}

// ---- what other threads call ----

bool SessionHandler::StartListening() {
  lastUserActivity_ = Now();
  // The watchdog thread may tick already: it polls the listener only once it is complete.
  const bool listening = backend_.Listen();
  listening_.store(listening, std::memory_order_release);
  return listening;
}

// Keeps just the newest status: two calls in quick succession leave the second one and a single
// dirty mark. Nothing is written to a process here, so the calling thread does not wait on a slow
// reader.
void SessionHandler::PublishState(const ControllerStatus& status) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_ = status;
  stateDirty_ = true;
}

// The id is returned before the session is in the map. The caller may use it at once all the same:
// its later calls are queued behind the added event and so find the session.
uint64_t SessionHandler::AddIncomingSession(IncomingSession incoming) {
  const SessionId id = NewSessionId();
  auto session = std::make_unique<Session>(Session::kOrdinary, *this, false, config_, incoming.acceptedUnattended, id,
                                           std::string(), std::string(), timings_);
  session->SetRelay(incoming.relay.host, incoming.relay.port, incoming.token);
  session->SetIdentity(incoming.displayName, incoming.picture);
  // The session must be fully set up before this push, because from here on the watchdog thread
  // may already be using it.
  Push(Event(kEventSessionAdded, id, SessionEvent::NewSession{std::move(session)}));
  return id;
}

// The order of the two events matters: OnForwarded moves the session on to awaiting acceptance and
// announces it, and by then the relay address and token have to be in place.
void SessionHandler::AssignRelay(uint64_t sessionId, const RelayAddress& relay, const RelayToken& token) {
  Push(Event(kEventRelayAssigned, sessionId, SessionEvent::Relay{relay.host, relay.port, token}));
  Push(Event(kEventRequestForwarded, sessionId));
}

void SessionHandler::AcceptSession(uint64_t sessionId, bool administrator) {
  Push(Event(kEventSessionAccepted, sessionId, SessionEvent::Accept{administrator}));
}

void SessionHandler::CloseSession(uint64_t sessionId, uint32_t reason) {
  Push(Event(kEventCloseSession, sessionId, SessionEvent::CloseRequest{std::nullopt, reason}));
}

// The id 0 is a filler. OnClose looks at the token first and ignores the id when there is one.
void SessionHandler::CloseSessionByToken(const RelayToken& token, uint32_t reason) {
  Push(Event(kEventCloseSession, 0, SessionEvent::CloseRequest{token, reason}));
}

// The new session travels inside the event and joins the map only if the original session still
// exists when the event is handled; otherwise it is freed together with the event.
void SessionHandler::CreateDeviceSession(uint64_t originalSessionId, const RelayToken& relayToken,
                                         const RelayToken& deviceToken, const std::string& relayHost,
                                         const std::string& relayPort, const std::string& firstLinkText,
                                         const std::string& secondLinkText) {
  const SessionId id = NewSessionId();
  // The device session starts its device viewer at once.
  auto session = std::make_unique<Session>(Session::kDevice, *this, true, config_, false, id, std::string(),
                                           std::string(), timings_);
  session->SetRelay(relayHost, relayPort, relayToken);
  Push(Event(kEventDeviceSessionTokens, originalSessionId,
                 SessionEvent::DeviceTokens{std::move(session), firstLinkText, secondLinkText, deviceToken}));
}

void SessionHandler::OnUpdatePending() { Push(Event(kEventUpdatePending)); }

// The mutex is held across the write so that the front end cannot be removed from the map
// meanwhile. If it has already gone, the answer is dropped silently.
void SessionHandler::AnswerAlias(uint64_t frontendId, uint32_t result) {
  AliasRecord record;
  record.code = result;
  std::lock_guard<std::mutex> lock(frontendMutex_);
  const auto it = frontends_.find(frontendId);
  if (it != frontends_.end()) WriteRecord(*it->second, &record, sizeof record);
}

void SessionHandler::OnSystemContextLost() { Push(Event(kEventSystemContextLost)); }

// The random number becomes the front end's key in the map, and AnswerAlias later finds its
// receiver by it. For the other process types it goes unused.
void SessionHandler::AddBackendChannel(std::unique_ptr<BackendChannel> channel) {
  if (!channel) return;
  Push(Event(kEventBackendConnected, 0, SessionEvent::Connected{RandomU64(), std::move(channel)}));
}

// Also counts a session that OnFinished is deleting on its own thread because no deleter thread
// could be started.
size_t SessionHandler::RunningDeleters() const {
  std::lock_guard<std::mutex> lock(deleterMutex_);
  return deleters_;
}

std::vector<SessionId> SessionHandler::SessionIds() const {
  std::vector<SessionId> ids;
  for (const auto& entry : sessions_) ids.push_back(entry.first);
  return ids;
}

// ---- SessionListener ----

void SessionHandler::OnSessionEstablished(SessionId id) { Push(Event(kEventSessionEstablished, id)); }
// Unlike the On... callbacks, the Report... calls go straight to the listener on the calling
// session's thread and do not pass through the queue.
void SessionHandler::ReportDeviceSessionInit(SessionId id) { listener_.SendDeviceSessionInit(id); }
void SessionHandler::ReportSessionAccepted(SessionId id, const SessionToken& relayToken) {
  listener_.SendSessionAccepted(id, relayToken);
}
void SessionHandler::ReportSessionRejected(SessionId id, const SessionToken& relayToken) {
  listener_.SendSessionRejected(id, relayToken);
}
void SessionHandler::ReportSessionWithdrawn(SessionId id) { listener_.SendSessionWithdrawn(id); }
void SessionHandler::OnSessionFinished(SessionId id) { Push(Event(kEventSessionFinished, id)); }
void SessionHandler::OnElevationRequested(SessionId id) { Push(Event(kEventElevationRequested, id)); }
void SessionHandler::OnReverseDirection(SessionId id) { Push(Event(kEventReverseDirection, id)); }
void SessionHandler::OnBackendLost(SessionId id) { Push(Event(kEventBackendLost, id)); }

// Reached from RestartBackend and, through SessionListener, from the sessions themselves, which is
// why the started list has its own mutex. The id is noted whatever the start returned; an id of 0
// is passed over by RecordStarted. The caller may pass null if it does not need the id.
bool SessionHandler::StartSessionBackend(uint32_t processType, bool elevated, uint32_t* processId) {
  uint32_t id = 0;
  const bool started = backend_.StartBackend(processType, elevated, &id);
  RecordStarted(processType, id);
  if (processId != nullptr) *processId = id;
  return started;
}

// ---- Dispatch ----

void SessionHandler::Dispatch() {
  while (std::optional<SessionEvent> event = events_.TryPop()) HandleEvent(*event);
  // The ticks come after the queue has run empty, so they see the sessions and channels as the
  // latest events left them.
  TickAccept();
  TickDisplay();
  TickFrontends();
  TickIdleStop();
}

// The pointer stays good for the rest of the running handler, since sessions are taken out of the
// map on this same thread. It must not be kept beyond that: a later finished event hands the
// session to its deleter.
Session* SessionHandler::Find(SessionId id) {
  const auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Payloads are fetched with get_if, so an event whose payload does not fit its kind is ignored
// instead of throwing. The event is not const because some handlers move a session or channel out
// of it; what they leave is freed with the event.
void SessionHandler::HandleEvent(SessionEvent& event) {
  const SessionId id = event.id;
  switch (event.kind) {
    case kEventSessionFinished:
      OnFinished(id);
      break;
    case kEventSystemContextLost:
      OnContextLost();
      break;
    case kEventLastConnectionsChanged:
      BroadcastKind(kRecordLastConnectionsChanged);
      break;
    case kEventSettingsChanged: {
      std::lock_guard<std::mutex> lock(frontendMutex_);
      for (auto& entry : frontends_) SendSettings(*entry.second);
      break;
    }
    case kEventProfileChanged:
      BroadcastKind(kRecordProfileChanged);
      break;
    case kEventElevationRequested:
      OnElevation(id);
      break;
    case kEventBackendLost:
      OnLost(id);
      break;
    case kEventReverseDirection:
      OnReverse(id);
      break;
    case kEventSessionAdded:
      if (auto* added = std::get_if<SessionEvent::NewSession>(&event.payload); added != nullptr && added->session) {
        // The key is read first because the move in the next statement empties added->session. If
        // the id is taken, the session already in the map stays and the new one is destroyed.
        const SessionId key = added->session->Id();
        if (!sessions_.emplace(key, std::move(added->session)).second) {
          TLOG(kLogWarning, "Session (%llu) already exists", static_cast<ULL>(key));
        }
      }
      break;
    case kEventRelayAssigned:
      if (const auto* relay = std::get_if<SessionEvent::Relay>(&event.payload)) {
        if (Session* session = Find(id)) session->SetRelay(relay->host, relay->port, relay->token);
      }
      break;
    case kEventRequestForwarded:
      OnForwarded(id);
      break;
    case kEventSessionAccepted:
      if (const auto* accept = std::get_if<SessionEvent::Accept>(&event.payload)) OnAccepted(id, accept->administrator);
      break;
    case kEventSessionDeclined:
      OnDeclined(id);
      break;
    case kEventCloseSession:
      if (const auto* request = std::get_if<SessionEvent::CloseRequest>(&event.payload)) OnClose(id, *request);
      break;
    case kEventBackendConnected:
      if (auto* connected = std::get_if<SessionEvent::Connected>(&event.payload)) OnConnected(*connected);
      break;
    case kEventReverseConnectionRequested:
      if (const auto* request = std::get_if<SessionEvent::ReverseRequest>(&event.payload)) {
        OnReverseRequest(id, *request);
      }
      break;
    case kEventSessionEstablished:
      OnEstablished(id);
      break;
    case kEventUpdatePending:
      // Closing goes through the queue here as well. The new events are handled by the same
      // Dispatch call, after those already waiting.
      for (const auto& entry : sessions_) CloseSession(entry.first, kCloseUpdate);
      break;
    case kEventDeviceSessionTokens:
      if (auto* tokens = std::get_if<SessionEvent::DeviceTokens>(&event.payload)) OnDeviceTokens(id, *tokens);
      break;
    case kEventUnused:
      break;
  }
}

// A second finished event for the same id finds nothing and returns, so a session is handed to a
// deleter once at most. Sessions that link to the finished one lose the link and get a cancel
// record for their device request.
void SessionHandler::OnFinished(SessionId id) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::unique_ptr<Session> session = std::move(it->second);
  sessions_.erase(it);
  for (auto& entry : sessions_) {
    if (entry.second->LinkedDeviceSession() != id) continue;
    entry.second->SetLinkedDeviceSession(kNoSession);
    DeviceSessionRequestRecord cancel;
    cancel.cancel = 1;
    WriteDeviceRequest(*entry.second, cancel);
  }
  {
    std::lock_guard<std::mutex> lock(deleterMutex_);
    // Counted before the thread exists. Were the new thread to count itself, the destructor could
    // see 0 and finish while the thread was still about to start.
    ++deleters_;
  }
  // The watchdog thread never waits for a session's threads: a thread of its own sends the
  // final status, joins them and frees the session.
  Session* owned = session.release();
  try {
    std::thread([this, owned] { DeleteSessionThread(std::unique_ptr<Session>(owned)); }).detach();
  } catch (const std::system_error&) {
    TLOG(kLogError, "Could not start the deleter of session (%llu)", static_cast<ULL>(id));
    DeleteSessionThread(std::unique_ptr<Session>(owned));  // here, then
  }
}

// The session is freed before the count drops, since it may call into this object until it is
// gone. OnFinished has already raised the count, also when it calls this directly.
void SessionHandler::DeleteSessionThread(std::unique_ptr<Session> session) {
  session->SendFinalStatus();
  session->JoinThreads();
  session.reset();
  // Notified under the lock: the destructor cannot finish before this thread has let go of
  // the mutex, and nothing of this object is touched afterwards.
  std::lock_guard<std::mutex> lock(deleterMutex_);
  --deleters_;
  deletersDone_.notify_all();
}

// Takes a channel that is already pending for the session, or else just arms the wait. Unlike
// OnLost it starts no process itself.
void SessionHandler::BindOrRestart(Session& session) {
  session.SetState(kSessionBackendLost);
  session.DropBackendChannel();
  if (session.BindPendingChannel()) return;
  session.ArmBackendWait(false);
}

// The expected process id is known only after the start, yet a fast process cannot slip in
// between: its connected event is handled on this same thread, so SessionTakes runs after the id
// is set.
void SessionHandler::RestartBackend(Session& session, bool elevatedWait, bool elevated) {
  session.ArmBackendWait(elevatedWait);
  uint32_t processId = 0;
  StartSessionBackend(session.ProcessType(), elevated, &processId);
  session.SetExpectedProcessId(processId);
}

// Outgoing sessions are left alone. Of the incoming ones, those with administrator rights keep
// running and wait for a new process, while the others are closed for missing rights.
void SessionHandler::OnContextLost() {
  TLOG(kLogWarning, "Lost system context, restarting/closing session backends ...");
  for (auto& entry : sessions_) {
    Session& session = *entry.second;
    if (session.IsOutgoing()) continue;
    if (session.Administrator()) {
      // The session's own relay thread starts the host side again.
      BindOrRestart(session);
    } else {
      session.Close(kCloseMissingRights);
    }
  }
}

void SessionHandler::OnElevation(SessionId id) {
  Session* session = Find(id);
  if (session == nullptr) {
    TLOG(kLogWarning, "Session (%llu) to elevate not found", static_cast<ULL>(id));
    return;
  }
  if (!MayElevate(service_, session->Administrator())) {
    TLOG(kLogWarning, "Session (%llu) elevation refused: not accepted with administrator rights",
         static_cast<ULL>(id));
    return;
  }
  // The first true makes the session wait for an elevated process, the second starts one. The
  // current channel is not dropped here, in contrast to OnLost.
  RestartBackend(*session, true, true);
  TLOG(kLogInfo, "Session (%llu) wants elevation", static_cast<ULL>(id));
}

// A pending channel is preferred to a new process. When one has to be started, it is elevated only
// in the service and for an administrator session: with service_ false the result is false
// whatever the session's rights.
void SessionHandler::OnLost(SessionId id) {
  Session* session = Find(id);
  if (session == nullptr) return;
  session->SetState(kSessionBackendLost);
  session->DropBackendChannel();
  if (!session->BindPendingChannel()) {
    RestartBackend(*session, false, service_ && session->Administrator());
  }
  TLOG(kLogWarning, "Session (%llu) lost backend, restarting ...", static_cast<ULL>(id));
}

// Flips the direction: an outgoing session becomes incoming with a host-side process, an incoming
// one becomes outgoing with a viewer. The display mutex is taken because display_ may become the
// new requester.
void SessionHandler::OnReverse(SessionId id) {
  Session* session = Find(id);
  if (session == nullptr) {
    TLOG(kLogWarning, "Session (%llu) to reverse direction not found", static_cast<ULL>(id));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(displayMutex_);
    const bool wasOutgoing = session->IsOutgoing();
    session->SetReversed(true);
    session->SetOutgoing(!wasOutgoing);
    session->SetProcessType(wasOutgoing ? kProcessHostSide : kProcessViewer);
    // Both statuses are sent after the flags were switched, so they are built from the new
    // direction, and before the channel is dropped, while the old process can still be reached.
    session->SendStatusToBackend(0);
    session->SendStatusToRequester(false, kCloseFailure, false);
    // The old process sees its channel end; the session reports it lost and the new
    // process type is started then.
    session->DropBackendChannel();
    if (wasOutgoing) {
      // The old requester gets its last status before SetRequester; afterwards status writes go to
      // the display, which then needs the status and the picture it has not had for this session.
      session->SendStatusToRequester(false, kCloseFailure, true);
      session->SetRequester(display_);
      session->SendStatusToRequester(true, kCloseFailure, false);
      session->SendPictureChunks();
    }
  }
  TLOG(kLogInfo, "Session (%llu) reversing direction", static_cast<ULL>(id));
}

void SessionHandler::OnForwarded(SessionId id) {
  Session* session = Find(id);
  // Compare-and-set lets the step happen once. A repeated event, or one for a session that has
  // moved on or been closed, sends nothing.
  if (session == nullptr || !session->CompareAndSetState(kSessionRequestSubmitted, kSessionAwaitingAcceptance)) {
    return;
  }
  session->SendStatusToBackend(kCloseFailure);
  session->SendStatusToRequester(false, kCloseFailure, false);
  OnRequestForwarded(id);
}

void SessionHandler::OnAccepted(SessionId id, bool administrator) {
  Session* session = Find(id);
  if (session == nullptr) {
    TLOG(kLogWarning, "Session (%llu) to accept not found", static_cast<ULL>(id));
    return;
  }
  // Only the first acceptance takes effect, so a second one can neither start another process nor
  // change the rights. The rights are stored before the start because SessionTakes reads them when
  // the process connects.
  if (session->CompareAndSetState(kSessionAwaitingAcceptance, kSessionAccepted)) {
    session->SetAdministrator(administrator);
    RestartBackend(*session, false, administrator);
  }
  TLOG(kLogInfo, "Session (%llu) accepted", static_cast<ULL>(id));
}

void SessionHandler::OnDeclined(SessionId id) {
  Session* session = Find(id);
  if (session == nullptr) {
    TLOG(kLogWarning, "Session (%llu) to decline not found", static_cast<ULL>(id));
    return;
  }
  // A decline that arrives after the session was accepted has no effect.
  if (session->State() == kSessionAwaitingAcceptance) session->Close(kClosePartnerDeclined);
  TLOG(kLogInfo, "Session (%llu) declined", static_cast<ULL>(id));
}

// With a token the first session whose relay token matches is closed, and sessions that have no
// token yet are skipped. No match is not an error. The session stays in the map until its finished
// event.
void SessionHandler::OnClose(SessionId id, const SessionEvent::CloseRequest& request) {
  if (!request.token) {
    if (Session* session = Find(id)) session->Close(request.reason);
    return;
  }
  for (auto& entry : sessions_) {
    const std::optional<SessionToken> token = entry.second->RelayToken();
    if (token && TokensEqual(*token, *request.token)) {
      entry.second->Close(request.reason);
      return;
    }
  }
}

// Sorts a new channel by process type; the first branch that fits takes it. A channel that nobody
// takes is closed, so the process at the other end is not left waiting.
void SessionHandler::OnConnected(SessionEvent::Connected& connected) {
  std::unique_ptr<BackendChannel>& channel = connected.channel;
  if (!channel) return;
  const uint32_t type = channel->processType;
  TLOG(kLogInfo, "Backend connected type %d", static_cast<int>(type));
  if (IsFrontendType(type)) {
    listener_.LaunchPendingUpdateNotice();
    ChannelPtr shared(std::move(channel));
    // Held until the greeting is written, so an alias answer from the receive thread cannot reach
    // the front end ahead of it.
    std::lock_guard<std::mutex> lock(frontendMutex_);
    frontends_[connected.frontendId] = shared;
    SendGreeting(*shared);
    return;
  }
  if (type == kProcessDisplay) {
    std::lock_guard<std::mutex> lock(displayMutex_);
    if (!DisplayMayConnect(*channel)) {
      TLOG(kLogWarning, "Display backend not started by the background process refused");
      channel->Close();
      return;
    }
    if (display_) {
      TLOG(kLogWarning, "Display backend already present");
      // The newcomer wins: the display already present is dropped, and incoming sessions are then
      // attached to the new one. The start count returns to 0 because a display did connect.
      DropDisplay();
    }
    display_ = ChannelPtr(std::move(channel));
    displayStarts_ = 0;
    AttachIncomingToDisplay();
    return;
  }
  if (type == kProcessInstall || type == kProcessStopRequest) {
    if (!service_ || channel->elevated) {
      listener_.Stop();
    } else {
      TLOG(kLogWarning, "Stop request from a process without administrator rights refused");
    }
    channel->Close();
    return;
  }
  for (auto& entry : sessions_) {
    Session& session = *entry.second;
    if (SessionTakes(session, *channel)) {
      // The channel is empty after the move, so the search has to end here.
      session.BindBackend(std::move(channel));
      return;
    }
  }
  TLOG(kLogWarning, "No session for session backend found");
  channel->Close();
}

// Not a mere test: a yes also removes the process from the started list, so it cannot be used to
// match again. Call it only when the channel will be bound to that session right away.
bool SessionHandler::SessionTakes(const Session& session, const BackendChannel& channel) {
  WaitingSession waiting;
  waiting.waiting = session.IsWaiting();
  waiting.elevatedWait = session.WaitsElevated();
  waiting.administrator = session.Administrator();
  waiting.processType = session.ProcessType();
  waiting.expectedProcessId = session.ExpectedProcessId();
  ConnectingProcess process;
  process.processType = channel.processType;
  process.elevated = channel.elevated;
  process.processId = channel.processId;
  process.startedHere = WasStarted(channel.processType, channel.processId);
  if (!SessionTakesProcess(service_, waiting, process)) return false;
  ForgetStarted(channel.processType, channel.processId);
  return true;
}

// Outside the service, or for an elevated process, the display may connect without further checks.
// Otherwise its id must be in the started list, and a successful check uses that entry up.
bool SessionHandler::DisplayMayConnect(const BackendChannel& channel) {
  if (!service_ || channel.elevated) return true;
  if (!WasStarted(kProcessDisplay, channel.processId)) return false;
  ForgetStarted(kProcessDisplay, channel.processId);
  return true;
}

// Forgets the oldest entry once the list is full: if 32 started processes have not connected and a
// 33rd is noted, the first is dropped and WasStarted answers false for it from then on.
void SessionHandler::RecordStarted(uint32_t processType, uint32_t processId) {
  if (processId == 0) return;
  std::lock_guard<std::mutex> lock(startedMutex_);
  if (started_.size() >= kStartedProcessesKept) started_.pop_front();
  started_.push_back({processType, processId});
}

// The type has to match along with the id, so a process started as one type does not count when it
// connects as another. An id of 0 never matches.
bool SessionHandler::WasStarted(uint32_t processType, uint32_t processId) {
  if (processId == 0) return false;
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (const StartedProcess& p : started_) {
    if (p.processType == processType && p.processId == processId) return true;
  }
  return false;
}

// Removes one entry, the oldest that matches. It returns straight after erase, which invalidates
// the iterator.
void SessionHandler::ForgetStarted(uint32_t processType, uint32_t processId) {
  std::lock_guard<std::mutex> lock(startedMutex_);
  for (auto it = started_.begin(); it != started_.end(); ++it) {
    if (it->processType == processType && it->processId == processId) {
      started_.erase(it);
      return;
    }
  }
}

void SessionHandler::OnReverseRequest(SessionId id, const SessionEvent::ReverseRequest& request) {
  Session* session = Find(id);
  if (session == nullptr) {
    TLOG(kLogWarning, "Session (%llu) to reverse not found", static_cast<ULL>(id));
    return;
  }
  session->SendReverseDirection(request.record);
  TLOG(kLogInfo, "Session (%llu) wants reverse connection", static_cast<ULL>(id));
}

// A session that links to this one gets a cancel record for its device request, whatever the
// direction of the established session. The rest applies to outgoing sessions only, and of those
// only ordinary ones enter the last-connections list.
void SessionHandler::OnEstablished(SessionId id) {
  TLOG(kLogInfo, "Session (%llu) established", static_cast<ULL>(id));
  for (auto& entry : sessions_) {
    if (entry.second->LinkedDeviceSession() != id) continue;
    DeviceSessionRequestRecord cancel;
    cancel.cancel = 1;
    WriteDeviceRequest(*entry.second, cancel);
  }
  Session* session = Find(id);
  if (session == nullptr || !session->IsOutgoing()) return;
  if (session->GetKind() == Session::kOrdinary) {
    // The hash is passed only if the session's password flag is set; null stands for an entry
    // without one.
    lastConnections_.Add(session->PartnerAddress(), session->PasswordFlag() ? &session->PasswordHash() : nullptr);
  }
  Push(Event(kEventLastConnectionsChanged));
}

void SessionHandler::OnDeviceTokens(SessionId id, SessionEvent::DeviceTokens& tokens) {
  if (!tokens.session) return;
  Session* original = Find(id);
  if (original == nullptr) return;  // the device session goes with the event
  const SessionId deviceId = tokens.session->Id();
  TLOG(kLogInfo, "Session (%llu) received device session tokens", static_cast<ULL>(deviceId));
  original->SetLinkedDeviceSession(deviceId);
  DeviceSessionRequestRecord request;
  // Copies as many bytes as the record's field holds, so SessionToken must not be shorter than
  // that field.
  std::memcpy(request.token, tokens.deviceToken.data(), sizeof request.token);
  SetFieldText(request.firstLink, tokens.firstLink);
  SetFieldText(request.secondLink, tokens.secondLink);
  WriteDeviceRequest(*original, request);
  // Inserted after the original was linked and its process informed. No event can come in between,
  // as all of this runs within one event. If the id is already taken, the link refers to the
  // session that was there before.
  if (!sessions_.emplace(deviceId, std::move(tokens.session)).second) {
    TLOG(kLogWarning, "Session (%llu) already exists", static_cast<ULL>(deviceId));
  }
}

void SessionHandler::WriteDeviceRequest(Session& session, const DeviceSessionRequestRecord& record) {
  session.WriteToBackend(&record, sizeof record);
}

// ---- starting the user's processes ----

bool LaunchUserProcesses(bool withoutUpdateDialog) {
  // Every start is tried, even after one has failed: the user should get as much back as
  // can be started.
  bool allStarted = true;
  const auto start = [&](const char* arguments) {
    const bool started = machineWideChannel ? LaunchInConsoleSession(false, GetSelfPath(), arguments)
                                            : LaunchSelf(false, arguments);
    // The launch has already happened on the line before, so the && cannot skip it. If the update
    // dialog fails and the tray then starts, the tray is running but the result is still false.
    allStarted = allStarted && started;
  };
  if (machineWideChannel) {
    if (!withoutUpdateDialog) start("--update_dialog");
    start("--tray");
  } else {
    start("--app");
    start("--tray");
    if (!withoutUpdateDialog) start("--update_dialog");
  }
  return allStarted;
}

}  // namespace torvix
