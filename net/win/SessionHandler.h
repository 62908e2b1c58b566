// The background process's owner of every relayed session and of every connected
// interactive process.
//
// Threads: the handler has no thread of its own. The control-server client's watchdog
// thread calls Dispatch every period; only that thread changes or walks the session map,
// the frontend map and the display slot. Any thread may push an event (the SessionListener
// operations, the IControllerSessions operations, OnSystemContextLost); events are handled
// by Dispatch in the order they were pushed, also those pushed while Dispatch handles
// another. The control-server client's receive thread reads the frontend map under its
// mutex (AnswerAlias) and publishes the connection state under the state mutex.
//
// Ownership: the handler owns the sessions (from the event that announces them until event
// 0 hands them to a deleter thread), the frontend channels and the display channel. A
// channel that lists sessions (main window, display) is shared with those sessions and is
// freed by its last holder, so a session's late status write fails quietly instead of
// touching a freed channel.
//
// Rights: as the Windows service (SYSTEM), the channel is open to every interactive user,
// so settings and alias changes count only from processes whose elevation was verified,
// the proxy credentials go only to them, accepting or declining a request counts only from
// the on-screen display (one the handler started, or an elevated one), elevation needs a
// session accepted with administrator rights, and a session takes only an interactive
// process the handler itself started (for it, or for its process type and not connected
// yet). Stop requests count only from elevated processes. The local background process runs
// every process as one user and keeps none of these limits.
//
// Waits: every record written here to an interactive process waits for its slot for a
// bounded time (SessionTimings::channelWaitStep, then ServiceChannel::Write's own limit);
// a front end that stops reading loses records but never stalls the watchdog thread. Of the
// state records it missed, the last follows once its slot is free again.
//
// Lifetime: construct before the Controller runs, stop and join the Controller before the
// destructor (nothing may call Dispatch any more); the destructor ends the remaining
// sessions and waits for every deleter thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/BlockingQueue.h"
#include "core/ChannelRecords.h"
#include "core/win/BackendHandler.h"
#include "net/ControllerSeams.h"
#include "net/SessionTypes.h"
#include "net/win/Session.h"

namespace torvix {

class GlobalConfig;
class LastConnectionsList;
struct BackendChannel;

// One item of the handler's queue. The payload belongs to the event and goes with it.
struct SessionEvent {
  struct NewSession {            // 9
    std::unique_ptr<Session> session;
  };
  struct Relay {                 // 10
    std::string host;
    std::string port;
    SessionToken token{};
  };
  struct Accept {                // 12
    bool administrator = false;
  };
  struct CloseRequest {          // 14
    std::optional<SessionToken> token;
    uint32_t reason = 0;
  };
  struct Connected {             // 15
    uint64_t frontendId = 0;
    std::unique_ptr<BackendChannel> channel;
  };
  struct ReverseRequest {        // 16: the control record with its picture behind it
    std::vector<uint8_t> record;
  };
  struct DeviceTokens {          // 19 (id: the original session)
    std::unique_ptr<Session> session;
    std::string firstLink;
    std::string secondLink;
    SessionToken deviceToken{};
  };
  using Payload =
      std::variant<std::monostate, NewSession, Relay, Accept, CloseRequest, Connected, ReverseRequest, DeviceTokens>;

  SessionEventKind kind = kEventUnused;
  SessionId id = 0;
  Payload payload;
};

class SessionHandler final : public SessionListener, public IControllerSessions {
 public:
  // `service`: the process is the Windows service (the rights above apply).
  SessionHandler(bool service, GlobalConfig& config, LastConnectionsList& lastConnections,
                 SessionHandlerListener& listener, const SessionTimings& timings = kSessionTimings);
  ~SessionHandler() override;
  SessionHandler(const SessionHandler&) = delete;
  SessionHandler& operator=(const SessionHandler&) = delete;

  // ---- IControllerSessions ----
  bool StartListening() override;
  void Dispatch() override;
  void PublishState(const ControllerStatus& status) override;
  uint64_t AddIncomingSession(IncomingSession session) override;
  void AssignRelay(uint64_t sessionId, const RelayAddress& relay, const RelayToken& token) override;
  void AcceptSession(uint64_t sessionId, bool administrator) override;
  void CloseSession(uint64_t sessionId, uint32_t reason) override;
  void CloseSessionByToken(const RelayToken& token, uint32_t reason) override;
  void CreateDeviceSession(uint64_t originalSessionId, const RelayToken& relayToken, const RelayToken& deviceToken,
                           const std::string& relayHost, const std::string& relayPort,
                           const std::string& firstLinkText, const std::string& secondLinkText) override;
  void OnUpdatePending() override;
  void AnswerAlias(uint64_t frontendId, uint32_t result) override;

  // ---- SessionListener ----
  void OnSessionEstablished(SessionId id) override;
  void ReportDeviceSessionInit(SessionId id) override;
  void ReportSessionAccepted(SessionId id, const SessionToken& relayToken) override;
  void ReportSessionRejected(SessionId id, const SessionToken& relayToken) override;
  void ReportSessionWithdrawn(SessionId id) override;
  void OnSessionFinished(SessionId id) override;
  void OnElevationRequested(SessionId id) override;
  void OnReverseDirection(SessionId id) override;
  void OnBackendLost(SessionId id) override;
  bool StartSessionBackend(uint32_t processType, bool elevated, uint32_t* processId) override;

  // The console session was disconnected (the service's session-change notification).
  void OnSystemContextLost();
  // Queues an event; any thread.
  void Push(SessionEvent event);

  // Watchdog thread (Dispatch) only.
  SessionId CreateOutgoingSession(const std::shared_ptr<BackendChannel>& requester, const SessionControlRecord& record,
                                  std::span<const uint8_t> picture, bool withPassword);
  bool HasIncomingSession() const;
  void CloseIncomingSessions(uint32_t reason);

  // Hands a connected interactive process to the handler as the tick does for the ones
  // BackendHandler accepts (event 15 at the next Dispatch). For tests that connect
  // processes over channels of their own.
  void AddBackendChannel(std::unique_ptr<BackendChannel> channel);

  // For tests: how many deleter threads are still running, and the sessions in the map
  // (watchdog thread).
  size_t RunningDeleters() const;
  std::vector<SessionId> SessionIds() const;

 private:
  using ChannelPtr = std::shared_ptr<BackendChannel>;
  using FrontendMap = std::map<uint64_t, ChannelPtr>;

  static SessionEvent Event(SessionEventKind kind, SessionId id = 0, SessionEvent::Payload payload = {});
  void HandleEvent(SessionEvent& event);
  void OnFinished(SessionId id);
  void OnContextLost();
  void OnElevation(SessionId id);
  void OnLost(SessionId id);
  void OnReverse(SessionId id);
  void OnForwarded(SessionId id);
  void OnAccepted(SessionId id, bool administrator);
  void OnDeclined(SessionId id);
  void OnClose(SessionId id, const SessionEvent::CloseRequest& request);
  void OnConnected(SessionEvent::Connected& connected);
  void OnReverseRequest(SessionId id, const SessionEvent::ReverseRequest& request);
  void OnEstablished(SessionId id);
  void OnDeviceTokens(SessionId id, SessionEvent::DeviceTokens& tokens);

  void TickAccept();
  void TickDisplay();
  void TickFrontends();
  void TickIdleStop();

  bool OnBackendRecord(const ChannelPtr& channel, uint64_t frontendId);
  void OnSessionRequest(const ChannelPtr& channel, std::span<const uint8_t> slot);
  void ApplySettings(const BackendChannel& channel, std::span<const uint8_t> slot);
  void ApplyAlias(const BackendChannel& channel, std::span<const uint8_t> slot, uint64_t frontendId);

  // Under the display mutex.
  void AttachIncomingToDisplay();
  void StartDisplay();
  void DropDisplay();
  void OnDisplayRecord();
  bool DisplayMayConnect(const BackendChannel& channel);
  // Under the frontend-map mutex: closes the outgoing sessions it requested and the channel.
  FrontendMap::iterator ForgetFrontend(FrontendMap::iterator it);
  void DropStaleChannel(uint32_t processId);

  BackendStateRecord BuildStateRecord() const;  // under the state mutex
  void SendGreeting(BackendChannel& channel);
  void SendSettings(BackendChannel& channel);
  void SendBackendState(BackendChannel& channel);
  void BroadcastKind(uint8_t kind);
  int WriteRecord(BackendChannel& channel, const void* record, size_t length);
  int WriteRecord(BackendChannel& channel, const void* record, size_t length, DWORD slotWaitMs);
  void WriteDeviceRequest(Session& session, const DeviceSessionRequestRecord& record);
  bool SessionTakes(const Session& session, const BackendChannel& channel);
  // The processes this handler started and that have not connected yet (any thread).
  void RecordStarted(uint32_t processType, uint32_t processId);
  bool WasStarted(uint32_t processType, uint32_t processId);
  void ForgetStarted(uint32_t processType, uint32_t processId);
  void BindOrRestart(Session& session);
  // Waits for a new interactive process of the session's type and starts it.
  void RestartBackend(Session& session, bool elevatedWait, bool elevated);
  Session* Find(SessionId id);
  SessionId NewSessionId() const;
  int64_t Now() const;

  void DeleteSessionThread(std::unique_ptr<Session> session);

  const bool service_;
  GlobalConfig& config_;
  LastConnectionsList& lastConnections_;
  SessionHandlerListener& listener_;
  const SessionTimings timings_;

  BlockingQueue<SessionEvent> events_;
  std::map<SessionId, std::unique_ptr<Session>> sessions_;  // watchdog thread only

  mutable std::mutex frontendMutex_;
  FrontendMap frontends_;

  std::mutex displayMutex_;
  ChannelPtr display_;
  int64_t lastDisplayStart_ = 0;  // steady clock, ns; 0: start at the next chance
  uint32_t displayStarts_ = 0;

  std::mutex stateMutex_;
  ControllerStatus state_;
  bool stateDirty_ = false;

  uint8_t openSettings_[2] = {0, 0};
  std::atomic<int64_t> lastUserActivity_{0};
  bool stopRequested_ = false;  // watchdog thread

  BackendHandler backend_;

  struct StartedProcess {
    uint32_t processType;
    uint32_t processId;
  };
  std::mutex startedMutex_;
  std::deque<StartedProcess> started_;
  std::atomic<bool> listening_{false};

  mutable std::mutex deleterMutex_;
  std::condition_variable deletersDone_;
  size_t deleters_ = 0;
};

// Starts the user's processes after an update (as ControllerHostWin does, for the kind of
// background process this is): as the service "--update_dialog" (unless
// `withoutUpdateDialog`) and "--tray" in the console session; in the local background process
// "--app", "--tray" and, unless `withoutUpdateDialog`, "--update_dialog". True only when every
// start succeeded.
bool LaunchUserProcesses(bool withoutUpdateDialog);

}  // namespace torvix
