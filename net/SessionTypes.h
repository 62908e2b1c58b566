// The words the background process's session code shares: the state of a relayed session,
// why it ended, the kinds of events the session handler dispatches, and what a session
// tells its owner (SessionListener).
//
// The numbers are part of what the interactive processes read from status records and of
// what the control-server messages map to, so they never change.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "net/SetupLimit.h"

namespace torvix {

using SessionId = uint64_t;
inline constexpr SessionId kNoSession = ~SessionId{0};

enum SessionState : uint32_t {
  kSessionAwaitingAcceptance = 0,
  kSessionRequestSubmitted = 1,
  kSessionAccepted = 2,     // the session's interactive process is being started
  kSessionConnecting = 3,   // that process connected; the relay connection is being made
  kSessionEstablished = 4,
  kSessionReserved = 5,     // never entered
  kSessionClosed = 6,
  kSessionBackendLost = 7,  // the host side (or, during a reversal, either side) is being restarted
};

enum SessionCloseReason : uint32_t {
  kCloseNetworkError = 1,
  kCloseTooManySessions = 3,
  kClosePartnerDeclined = 4,
  kCloseFailure = 5,
  kCloseCancelled = 6,
  kCloseSessionServerError = 7,
  kCloseWithdrawn = 8,
  kCloseOutdated = 9,
  kCloseInvalidRequest = 10,
  kCloseUpdate = 11,
  kCloseMissingRights = 12,
  kCloseUnknownAddress = 13,
  kCloseDeviceNotConnected = 14,
};

enum SessionEventKind : uint32_t {
  kEventSessionFinished = 0,
  kEventSystemContextLost = 1,
  kEventUnused = 2,
  kEventLastConnectionsChanged = 3,
  kEventSettingsChanged = 4,
  kEventProfileChanged = 5,
  kEventElevationRequested = 6,
  kEventBackendLost = 7,
  kEventReverseDirection = 8,
  kEventSessionAdded = 9,
  kEventRelayAssigned = 10,
  kEventRequestForwarded = 11,
  kEventSessionAccepted = 12,
  kEventSessionDeclined = 13,
  kEventCloseSession = 14,
  kEventBackendConnected = 15,
  kEventReverseConnectionRequested = 16,
  kEventSessionEstablished = 17,
  kEventUpdatePending = 18,
  kEventDeviceSessionTokens = 19,
};

using SessionToken = std::array<uint8_t, 16>;

// What a Session reports to its owner (the session handler). The pushing operations only
// queue an event and may be called from any of the session's threads, with none of the
// session's locks held; the Report... operations talk to the control server and
// StartSessionBackend starts a process, both on the caller's thread.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  virtual void IgnoreNotice() {}
  virtual void OnSessionEstablished(SessionId id) = 0;
  virtual void ReportDeviceSessionInit(SessionId id) = 0;
  virtual void ReportSessionAccepted(SessionId id, const SessionToken& relayToken) = 0;
  virtual void ReportSessionRejected(SessionId id, const SessionToken& relayToken) = 0;
  virtual void ReportSessionWithdrawn(SessionId id) = 0;
  virtual void OnSessionFinished(SessionId id) = 0;
  virtual void OnRequestForwarded(SessionId) {}
  virtual void OnElevationRequested(SessionId id) = 0;
  virtual void OnReverseDirection(SessionId id) = 0;
  virtual void OnBackendLost(SessionId id) = 0;
  // Starts the session's interactive process (host side 1, viewer 3, device viewer 6).
  // `processId` receives the id of the started process when it is known (0 otherwise),
  // so that only that process can take the session's place.
  virtual bool StartSessionBackend(uint32_t processType, bool elevated, uint32_t* processId) = 0;
};

// The waits of the session code. The product uses kSessionTimings; tests scale them down.
struct SessionTimings {
  std::chrono::nanoseconds relaunchInterval{5'001'000'000};   // lost host side, display
  std::chrono::nanoseconds idleStopAfter{10'001'000'000};     // local mode, no user window left
  std::chrono::milliseconds backendWatchPeriod{100};           // state 7 watchdog
  std::chrono::milliseconds channelWaitStep{100};              // one bounded wait on a process's mailbox
  // TCP connect, proxy exchange and TLS handshake with the relay, in all; past it the
  // session ends like any failed connect.
  std::chrono::milliseconds connectSetupLimit{kConnectionSetupLimit};
};
inline constexpr SessionTimings kSessionTimings{};

}  // namespace torvix
