// The tick of the session handler: new connections, the on-screen display, the front
// ends' records and the local background process's idle stop; and the records the handler
// writes to the front ends.
#include <cstring>
#include <optional>

#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/win/ServiceChannel.h"
#include "net/SessionRights.h"
#include "net/win/Session.h"
#include "net/win/SessionHandler.h"

namespace torvix {
namespace {

// Compared after the increment in TickDisplay: counting from 0, nine attempts start a display, and
// the tenth closes the incoming sessions instead.
constexpr uint32_t kDisplayStartLimit = 10;

using ULL = unsigned long long;

// Every line of the handler carries its name, from this file too.
#define HANDLER_LOG(level, ...) ::torvix::WriteLog("SessionHandler", (level), __VA_ARGS__)

// Keeps a negative setting from turning into a huge unsigned wait: -1 cast to DWORD would be
// INFINITE. A result of 0 makes the channel calls poll.
DWORD WaitStepMs(const SessionTimings& timings) {
  const auto ms = timings.channelWaitStep.count();
  return ms <= 0 ? 0 : static_cast<DWORD>(ms);
}

}  // namespace

// Takes at most one connection per call; a further one waits for the next tick. A null result from
// Accept adds nothing.
void SessionHandler::TickAccept() {
  if (!listening_.load(std::memory_order_acquire) || !backend_.HasPendingRequest()) return;
  if (std::unique_ptr<BackendChannel> channel = backend_.Accept()) AddBackendChannel(std::move(channel));
}

// Counts every incoming session still in the map, whatever its state, so TickDisplay keeps the
// display until the last entry is gone.
bool SessionHandler::HasIncomingSession() const {
  for (const auto& entry : sessions_) {
    if (!entry.second->IsOutgoing()) return true;
  }
  return false;
}

// The entries stay in sessions_ here. Close must not erase from the map, because the loop is still
// walking it.
void SessionHandler::CloseIncomingSessions(uint32_t reason) {
  for (auto& entry : sessions_) {
    if (!entry.second->IsOutgoing()) entry.second->Close(reason);
  }
}

// Runs on every tick with a live display, so sessions already attached are skipped. After a
// restart display_ is a different channel, the comparison fails for each incoming session, and the
// new display gets status and picture afresh.
void SessionHandler::AttachIncomingToDisplay() {
  for (auto& entry : sessions_) {
    Session& session = *entry.second;
    if (session.IsOutgoing() || session.Requester() == display_) continue;
    // Set before the two sends, so that they go to the new display and not to the channel the
    // session had before.
    session.SetRequester(display_);
    session.SendStatusToRequester(true, kCloseFailure, false);
    session.SendPictureChunks();
  }
}

// Only launches the process; display_ stays empty here. The time is taken before the launch, so a
// failed start also has to wait out relaunchInterval before TickDisplay tries again.
void SessionHandler::StartDisplay() {
  lastDisplayStart_ = Now();
  uint32_t processId = 0;
  backend_.StartBackend(kProcessDisplay, false, &processId);
  RecordStarted(kProcessDisplay, processId);
}

void SessionHandler::DropDisplay() {
  if (!display_) return;
  // Sessions may still hold it: marking it closed ends all traffic at once, and the last
  // holder frees it.
  display_->SignalClosed();
  display_.reset();
}

// Holds displayMutex_ for the whole step, including OnDisplayRecord and DropDisplay. The mutex is
// not recursive, so nothing called from here may lock it again, as DropStaleChannel does.
void SessionHandler::TickDisplay() {
  std::lock_guard<std::mutex> lock(displayMutex_);
  const bool incoming = HasIncomingSession();
  if (!display_) {
    if (!incoming || Now() - lastDisplayStart_ < timings_.relaunchInterval.count()) return;
    if (++displayStarts_ >= kDisplayStartLimit) {
      CloseIncomingSessions(kCloseFailure);
      return;
    }
    StartDisplay();
    HANDLER_LOG(kLogInfo, "Try starting display backend");
    return;
  }
  if (!incoming) {
    DropDisplay();
    // Forgets the last start, so that the next incoming session is not held back by an interval
    // measured from the display just dropped.
    lastDisplayStart_ = 0;
    return;
  }
  if (display_->IsAlive()) {
    AttachIncomingToDisplay();
    // A poll with three outcomes: a time-out means nothing to read, done means a record is
    // waiting, and any other result falls through to the restart below, just like a dead process.
    const int waited = display_->fromProcess.WaitReadable(0);
    if (waited == kChannelTimeout) return;
    if (waited == kChannelDone) {
      OnDisplayRecord();
      return;
    }
  }
  DropDisplay();
  // This display had connected, so the count of unsuccessful starts begins again. Its replacement
  // is launched in the same tick, without waiting for relaunchInterval.
  displayStarts_ = 0;
  StartDisplay();
  HANDLER_LOG(kLogWarning, "Lost display backend connection");
}

void SessionHandler::OnDisplayRecord() {
  // A counted copy: the close case resets display_, and the channel behind the slot must outlive
  // that.
  const ChannelPtr display = display_;
  const std::span<const uint8_t> slot = display->fromProcess.Slot();
  switch (RecordKindOf(slot)) {
    case kRecordSessionControl:
      OnSessionRequest(display, slot);
      break;
    case kRecordClose:
      // Acknowledged here because DropDisplay closes the channel next; the return then skips the
      // shared Acknowledge at the end. The sessions are closed as cancelled and no new display is
      // started in this call.
      display->fromProcess.Acknowledge();
      DropDisplay();
      lastDisplayStart_ = 0;
      CloseIncomingSessions(kCloseCancelled);
      return;
    case kRecordMonitorChoice: {
      MonitorChoiceRecord choice;
      if (!CopyRecord(slot, choice)) break;
      if (Session* session = Find(choice.sessionId)) {
        // Only the monitor index is carried over into a new record; the session id served to find
        // the session and keeps its default value in the forwarded one.
        MonitorChoiceRecord forward;
        forward.monitorIndex = choice.monitorIndex;
        session->WriteToBackend(&forward, sizeof forward);
      }
      break;
    }
    default:
      break;
  }
  // Comes last because the cases read the slot in place. Malformed and unknown records get here
  // too, so they cannot block the channel.
  display->fromProcess.Acknowledge();
}

void SessionHandler::TickFrontends() {
  // Taken and cleared in one step, so a state published while the frontends are polled
  // is sent at the next tick instead of being lost.
  bool dirty = false;
  std::optional<BackendStateRecord> state;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    dirty = stateDirty_;
    stateDirty_ = false;
    if (dirty) state = BuildStateRecord();
  }
  std::lock_guard<std::mutex> lock(frontendMutex_);
  // The iterator is advanced by hand, since ForgetFrontend erases the entry and returns the one
  // after it.
  for (auto it = frontends_.begin(); it != frontends_.end();) {
    const ChannelPtr channel = it->second;
    if (OnBackendRecord(channel, it->first)) {
      // A live front end counts as activity even when it sent nothing, because OnBackendRecord
      // also returns true on a time-out. Only the tray is left out, so it alone does not hold off
      // TickIdleStop.
      if (channel->processType != kProcessTray) lastUserActivity_ = Now();
      // A front end that was busy when the state changed gets it once its slot is free, without
      // a wait: it would otherwise show a state that has passed until the next change.
      if (dirty || channel->stateOwed) {
        if (!state) {
          // Reached when only an owed state is due; the record is then built once and reused for
          // the rest of the loop. The lock order is frontendMutex_, then stateMutex_, which is why
          // the block above releases stateMutex_ before the list is locked.
          std::lock_guard<std::mutex> stateLock(stateMutex_);
          state = BuildStateRecord();
        }
        // Only a time-out leaves the state owed. Example: a full slot at the change costs one wait
        // step and sets stateOwed; at the next tick dirty is false, so the retry waits 0 ms.
        channel->stateOwed =
            WriteRecord(*channel, &*state, sizeof *state, dirty ? WaitStepMs(timings_) : 0) == kChannelTimeout;
      }
      ++it;
      continue;
    }
    it = ForgetFrontend(it);
  }
}

// Ends the outgoing sessions this front end asked for, then closes the channel and returns the
// next entry. Both callers hold frontendMutex_, which the erase needs.
SessionHandler::FrontendMap::iterator SessionHandler::ForgetFrontend(FrontendMap::iterator it) {
  const ChannelPtr channel = it->second;
  for (auto& entry : sessions_) {
    if (entry.second->IsOutgoing() && entry.second->Requester() == channel) entry.second->Close(kCloseCancelled);
  }
  channel->SignalClosed();
  return frontends_.erase(it);
}

// The process id alone is not enough, as Windows reuses ids: a channel that is still alive is
// kept. The two mutexes are taken one after the other, never nested.
void SessionHandler::DropStaleChannel(uint32_t processId) {
  {
    std::lock_guard<std::mutex> lock(frontendMutex_);
    for (auto it = frontends_.begin(); it != frontends_.end();) {
      it = it->second->processId == processId && !it->second->IsAlive() ? ForgetFrontend(it) : std::next(it);
    }
  }
  std::lock_guard<std::mutex> lock(displayMutex_);
  if (display_ && display_->processId == processId && !display_->IsAlive()) DropDisplay();
}

// Applies only outside the service. stopRequested_ makes the stop happen once, however many idle
// ticks follow.
void SessionHandler::TickIdleStop() {
  if (service_ || stopRequested_) return;
  if (Now() - lastUserActivity_ < timings_.idleStopAfter.count()) return;
  stopRequested_ = true;
  listener_.Stop();
}

// Handles at most one record per call. True means keep the channel, also when nothing was waiting;
// false makes TickFrontends forget it.
bool SessionHandler::OnBackendRecord(const ChannelPtr& channel, uint64_t frontendId) {
  if (!channel->IsAlive()) return false;
  const int waited = channel->fromProcess.WaitReadable(0);
  if (waited == kChannelTimeout) return true;
  if (waited != kChannelDone) return false;
  const std::span<const uint8_t> slot = channel->fromProcess.Slot();
  switch (RecordKindOf(slot)) {
    case kRecordSessionControl:
      OnSessionRequest(channel, slot);
      break;
    case kRecordSettings:
      ApplySettings(*channel, slot);
      break;
    case kRecordOpenSettings: {
      OpenSettingsRecord open;
      if (CopyRecord(slot, open)) {
        // Kept in the handler, so that SendGreeting can pass the same two flags to a front end
        // that connects later.
        openSettings_[0] = open.showAlias;
        openSettings_[1] = open.showProxy;
      }
      break;
    }
    case kRecordInstallRequest:
      backend_.StartBackend(kProcessInstall, false);
      break;
    case kRecordAlias:
      ApplyAlias(*channel, slot, frontendId);
      break;
    case kRecordProfileChanged:
      Push(Event(kEventProfileChanged));
      break;
    default:
      break;
  }
  channel->fromProcess.Acknowledge();
  return true;
}

// Shared by the display and the front ends. It never acknowledges the slot, not even for a dropped
// record; that is left to the caller.
void SessionHandler::OnSessionRequest(const ChannelPtr& channel, std::span<const uint8_t> slot) {
  SessionControlRecord header;
  std::span<const uint8_t> pictureInSlot;
  if (!ParseSessionControlRecord(slot, header, pictureInSlot)) {
    HANDLER_LOG(kLogWarning, "Session control record with an invalid picture length dropped");
    return;
  }
  // The other process can write the slot at any time: everything used is copied first.
  const std::vector<uint8_t> picture(pictureInSlot.begin(), pictureInSlot.end());
  const SessionId id = header.sessionId;
  // Without the null test, a null channel would equal an empty display_ and pass as the display.
  const bool fromDisplay = channel != nullptr && channel == display_;
  switch (header.command) {
    case kCommandEnd:
      CloseSession(id, kCloseWithdrawn);
      break;
    case kCommandAccept:
    case kCommandAcceptAsAdmin:
    case kCommandDecline:
      if (!MayAnswerRequest(service_, fromDisplay)) {
        HANDLER_LOG(kLogWarning, "Session (%llu) answer from a process other than the display refused",
             static_cast<ULL>(id));
        break;
      }
      if (header.command == kCommandDecline) {
        Push(Event(kEventSessionDeclined, id));
      } else {
        AcceptSession(id, header.command == kCommandAcceptAsAdmin);
      }
      break;
    case kCommandConnect:
    case kCommandConnectWithPassword:
      CreateOutgoingSession(channel, header, picture, header.command == kCommandConnectWithPassword);
      break;
    case kCommandElevate:
      OnElevationRequested(id);
      break;
    case kCommandReverseOwnIdentity: {
      // Rebuilt from the copied header and picture, because the event can be handled after the
      // slot has been acknowledged and overwritten.
      std::vector<uint8_t> record(sizeof header + picture.size());
      std::memcpy(record.data(), &header, sizeof header);
      if (!picture.empty()) std::memcpy(record.data() + sizeof header, picture.data(), picture.size());
      Push(Event(kEventReverseConnectionRequested, id, SessionEvent::ReverseRequest{std::move(record)}));
      break;
    }
    default:
      break;
  }
}

// The new session is handed over through the event queue, not inserted here. Its requester is set
// before status and picture are sent to it, and without a password the hash stays empty.
SessionId SessionHandler::CreateOutgoingSession(const ChannelPtr& requester, const SessionControlRecord& record,
                                                std::span<const uint8_t> picture, bool withPassword) {
  const SessionId id = NewSessionId();
  const std::string address = FieldText(record.partnerAddress);
  const std::string passwordHash = withPassword ? FieldText(record.passwordHash) : std::string();
  const std::string displayName = FieldText(record.displayName);
  auto session = std::make_unique<Session>(Session::kOrdinary, *this, true, config_, withPassword, id, address,
                                           passwordHash, timings_);
  session->SetIdentity(displayName, picture);
  session->SetRequester(requester);
  session->SendStatusToRequester(true, kCloseFailure, false);
  session->SendPictureChunks();
  // Queued before the listener sends the request, so the session is on its way to the handler
  // before a reply can arrive. `session` is empty after the move.
  Push(Event(kEventSessionAdded, id, SessionEvent::NewSession{std::move(session)}));
  if (withPassword) {
    HANDLER_LOG(kLogInfo, "Session (%llu) requested to %s with password", static_cast<ULL>(id), address.c_str());
  } else {
    HANDLER_LOG(kLogInfo, "Session (%llu) requested to %s", static_cast<ULL>(id), address.c_str());
  }
  listener_.SendSessionInit(address, passwordHash, id, displayName, picture.data(), picture.size());
  return id;
}

// The right to change settings is checked before the record is read. config_.mutex covers only the
// change itself; the event and the reconnect follow after its release.
void SessionHandler::ApplySettings(const BackendChannel& channel, std::span<const uint8_t> slot) {
  if (!MayChangeSettings(service_, channel.elevated)) {
    HANDLER_LOG(kLogWarning, "Settings change from a process without administrator rights refused");
    return;
  }
  SettingsRecord record;
  if (!CopyRecord(slot, record)) return;
  SettingsChange change;
  {
    std::lock_guard<std::mutex> lock(config_.mutex);
    change = ApplySettingsRecord(record, config_);
  }
  Push(Event(kEventSettingsChanged));
  if (change == SettingsChange::kSavedReconnect) listener_.Reconnect();
}

void SessionHandler::ApplyAlias(const BackendChannel& channel, std::span<const uint8_t> slot, uint64_t frontendId) {
  if (!MayChangeSettings(service_, channel.elevated)) {
    HANDLER_LOG(kLogWarning, "Alias change from a process without administrator rights refused");
    return;
  }
  AliasRecord record;
  if (!CopyRecord(slot, record)) return;
  if (record.registerAlias != 0) {
    listener_.SendRegisterAlias(FieldText(record.alias), frontendId);
  } else {
    listener_.SendUnregisterAlias(frontendId);
  }
}

// ---- records to the front ends ----

int SessionHandler::WriteRecord(BackendChannel& channel, const void* record, size_t length) {
  return WriteRecord(channel, record, length, WaitStepMs(timings_));
}

int SessionHandler::WriteRecord(BackendChannel& channel, const void* record, size_t length, DWORD slotWaitMs) {
  // A short wait for the slot first: a front end that stopped reading costs the watchdog
  // thread this step, not the channel's full write time-out, for every record.
  const int free = channel.toProcess.WaitWritable(slotWaitMs);
  // Passed on unchanged: SendBackendState and TickFrontends take kChannelTimeout to mean that the
  // state is still owed.
  if (free != kChannelDone) return free;
  return channel.toProcess.Write(record, length);
}

// Takes no lock itself; the caller must hold stateMutex_, or state, reason and address could come
// from different updates.
BackendStateRecord SessionHandler::BuildStateRecord() const {
  BackendStateRecord record;
  record.controllerState = state_.state;
  record.reason = state_.reason;
  SetFieldText(record.ownAddress, state_.address);
  SetFieldText(record.alias, state_.alias);
  return record;
}

void SessionHandler::SendBackendState(BackendChannel& channel) {
  BackendStateRecord record;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    record = BuildStateRecord();
  }
  // Written after stateMutex_ is released, since the write can wait for a slow front end.
  channel.stateOwed = WriteRecord(channel, &record, sizeof record) == kChannelTimeout;
}

void SessionHandler::SendSettings(BackendChannel& channel) {
  SettingsRecord record;
  {
    std::lock_guard<std::mutex> lock(config_.mutex);
    config_.Load();
    // The caller's rights decide whether the proxy credentials go into the record, so it has to be
    // built per channel and not shared between front ends.
    record = SettingsRecordFor(config_, MayReadProxyCredentials(service_, channel.elevated));
  }
  WriteRecord(channel, &record, sizeof record);
}

// Four records pass through one slot, so each may wait a step for the front end to take the one
// before: up to four steps of slot waits if it reads nothing. Only the state is marked as owed and
// sent again later.
void SessionHandler::SendGreeting(BackendChannel& channel) {
  SendBackendState(channel);
  OpenSettingsRecord open;
  open.showAlias = openSettings_[0];
  open.showProxy = openSettings_[1];
  WriteRecord(channel, &open, sizeof open);
  SendSettings(channel);
  const uint8_t changed = kRecordLastConnectionsChanged;
  WriteRecord(channel, &changed, 1);
}

// The kind byte is the whole record. Takes frontendMutex_, so it must not be called from the
// record handling under TickFrontends, which already holds it.
void SessionHandler::BroadcastKind(uint8_t kind) {
  std::lock_guard<std::mutex> lock(frontendMutex_);
  for (auto& entry : frontends_) WriteRecord(*entry.second, &kind, 1);
}

}  // namespace torvix
