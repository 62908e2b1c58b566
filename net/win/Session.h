// One brokered session as the background process sees it: its state, both sides'
// identity, the relay connection to the partner's background process (or, for a device
// session, to the relay alone), the channel to the interactive process that runs the
// session here (host side, viewer or device viewer), and the threads that carry session
// packets between the two.
//
// Ownership and threads: the session handler owns every Session. Only the handler's
// thread (the control-server client's watchdog) calls the operations below, except Close,
// Send and the read-only accessors, which any thread may call. A Session runs up to four
// threads of its own (connect, watch, and the two pumps); Close only records the end and
// tells the listener, and the handler later runs SendFinalStatus, JoinThreads and the
// destructor on a thread of its own, never on its own thread.
//
// State changes are compare-and-set: a session closed while it connects stays closed, and
// "withdrawn"/"rejected" reach the control server at most once.
//
// The relay connection of an ordinary session: TLS to the relay (its name for SNI, the
// host-name check, a verified certificate; TCP connect, proxy exchange and this handshake
// within SessionTimings::connectSetupLimit in all), the own token out, the partner's token
// in, that TLS layer shut down, one raw signal byte (0 go on, 1 too many sessions), then the
// partners' own TLS on the same TCP connection, the viewer as the TLS server. That inner
// layer checks no certificate, which is what every peer speaks: the partners prove
// themselves only by the tokens the relay announced, compared in constant time. Messages on
// the established connection are a u32 big-endian length (1 to 1,000,038) and the bytes.
//
// Lock order: channel-read, then channel-write, then channel-pointer (DropBackendChannel).
// The process-to-network pump holds channel-pointer and only tries channel-read. No wait on
// an interactive process is unbounded while a lock is held: a time-out gives the lock up
// and the wait is retried.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelRecords.h"
#include "net/SessionTypes.h"

namespace torvix {

class GlobalConfig;
class NetworkSocketWin;
class SSLSocket;
struct BackendChannel;

class Session {
 public:
  enum Kind : uint32_t { kOrdinary = 0, kDevice = 1 };

  // Incoming: host side, state 0. Outgoing device session: device viewer, state 2, and
  // the device viewer is started at once. Other outgoing: viewer, state 1.
  Session(Kind kind, SessionListener& listener, bool outgoing, GlobalConfig& config, bool passwordFlag,
          SessionId id, std::string partnerAddress, std::string passwordHash,
          const SessionTimings& timings = kSessionTimings);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- read by the handler (any thread) ----
  SessionId Id() const { return id_; }
  Kind GetKind() const { return kind_; }
  SessionState State() const { return static_cast<SessionState>(state_.load()); }
  bool IsOutgoing() const { return outgoing_.load(); }
  bool IsInitiator() const { return initiator_; }
  bool IsReversed() const { return reversed_.load(); }
  bool PasswordFlag() const { return passwordFlag_; }
  bool Administrator() const { return administrator_.load(); }
  uint32_t ProcessType() const { return processType_.load(); }
  uint32_t CloseReason() const { return closeReason_.load(); }
  const std::string& PartnerAddress() const { return partnerAddress_; }
  const std::string& PasswordHash() const { return passwordHash_; }
  std::optional<SessionToken> RelayToken() const;
  std::string WebLink() const;
  SessionId LinkedDeviceSession() const { return linkedDeviceSession_.load(); }

  // Waiting for an interactive process, and which one will do.
  bool IsWaiting() const { return waiting_.load(); }
  bool WaitsElevated() const { return elevatedWait_.load(); }
  // The process started for this session by the background process itself (0: unknown,
  // as for processes started through the elevator in local mode).
  uint32_t ExpectedProcessId() const { return expectedProcessId_.load(); }

  // ---- changed by the handler ----
  bool CompareAndSetState(SessionState from, SessionState to);
  // Any state but out of closed: a closed session stays closed whoever comes late.
  void SetState(SessionState state);
  void SetOutgoing(bool outgoing) { outgoing_.store(outgoing); }
  void SetReversed(bool reversed) { reversed_.store(reversed); }
  void SetProcessType(uint32_t type) { processType_.store(type); }
  void SetAdministrator(bool administrator) { administrator_.store(administrator); }
  void SetLinkedDeviceSession(SessionId id) { linkedDeviceSession_.store(id); }
  void SetExpectedProcessId(uint32_t processId) { expectedProcessId_.store(processId); }

  // Replaces relay host, port and token; then a status record to the own process and the
  // picture to the requester.
  void SetRelay(const std::string& host, const std::string& port, const SessionToken& token);
  // Replaces display name and picture (copied; none when empty); then as SetRelay.
  void SetIdentity(const std::string& displayName, std::span<const uint8_t> picture);
  // Waiting on, elevated wait as given, relaunch count 0, last launch now.
  void ArmBackendWait(bool elevated);

  // The interactive process of the session's type connected. Not waiting: the channel is
  // closed. An own process still bound: the new one becomes the pending channel and the old
  // one is dropped (its loss is reported, and the handler binds the pending one). Otherwise
  // it is bound: state 2 → 3 starts the watch and connect threads (an incoming session
  // reports "accepted"), state 7 → 4 (or back to 3 while the relay handshakes still run);
  // then a status with end reason 0 to the process and one to the requester.
  void BindBackend(std::unique_ptr<BackendChannel> channel);
  // A replacement that connected while the old process was still bound: binds it (state 4,
  // status records to the process and to the requester). False when there is none.
  bool BindPendingChannel();
  // Closes and frees the own channel (the process sees its channel end and exits).
  void DropBackendChannel();

  // The interactive process that lists the session (main window or display); shared with
  // the handler's maps and with other sessions, so writes after its close fail quietly.
  void SetRequester(std::shared_ptr<BackendChannel> requester);
  std::shared_ptr<BackendChannel> Requester() const;

  // Closed with this reason unless closed already; "withdrawn" (outgoing) or "rejected"
  // (incoming) when it had not reached the relay yet; then the listener's OnSessionFinished.
  void Close(uint32_t reason);

  void SendStatusToRequester(bool show, uint32_t endReason, bool released);
  void SendStatusToBackend(uint32_t endReason);
  void SendPictureChunks();
  // Writes a record to the own process under the channel-write mutex, with a bounded wait
  // for its slot. The ServiceChannel result; kChannelClosed when no process is bound.
  int WriteToBackend(const void* record, size_t length);

  // In states 4 and 7 only: the length (u32 big-endian) and the bytes, as one message.
  void Send(const uint8_t* data, size_t length);
  // `slot`: the copied SessionControlRecord with its picture behind it.
  void SendReverseDirection(std::span<const uint8_t> slot);

  // The deleter thread: the final status with the close reason, the channel dropped, the
  // TCP connection shut down (which ends every blocked read), then the threads joined.
  void SendFinalStatus();
  void JoinThreads();

 private:
  class RelayStream;

  // Thread bodies.
  void ConnectEndToEnd();
  void ConnectRelayed();
  void BackendWatchThread();
  void NetworkToBackendThread();
  void BackendToNetworkThread();

  void OnEstablished();
  void OnBackendGone();
  void BackendWatchdog();
  // One record from the own process; the close reason it calls for, or 0.
  uint32_t HandleBackendRecord(std::span<const uint8_t> slot);
  void StartSessionBackend(bool elevated);

  // The TCP connection to the relay, made under the proxy settings within `limit`; false
  // when the session was shut down meanwhile or the connect failed.
  bool ConnectTcp(const SetupLimit& limit);
  // TLS to the relay on the TCP connection, with the relay's host name for SNI and the
  // certificate check, within what is left of `limit`. False on failure (or shutdown).
  bool StartRelayTls(const SetupLimit& limit);
  // The one limit of the relay connection's set-up, counted from now; the shutdown of the
  // connection cancels it.
  SetupLimit RelaySetupLimit() const;
  // Replaces the TLS layer (under the socket lock); false when the session is shut down.
  bool InstallTls(std::unique_ptr<SSLSocket> tls);
  bool SendAll(const void* data, size_t length);
  // Until the bare connection has a byte to read; false when the session is shut down.
  bool WaitForRelayByte();
  // One message (length, then the bytes) on the established connection; tlsSendLock_ held.
  bool SendFramedLocked(const uint8_t* data, size_t length);
  bool ReadExactly(void* buffer, size_t length);
  // Shuts the connection down so that every blocked read and write returns; frees nothing.
  void ShutdownConnection();

  // One record to a process's mailbox under the channel-write mutex, in bounded steps that
  // give the mutex up between them, for at most kChannelWriteTimeoutMs in all.
  int WriteBounded(const std::shared_ptr<BackendChannel>& requester, const void* record, size_t length);
  SessionStart StatusFields(uint32_t endReason) const;

  const Kind kind_;
  SessionListener& listener_;
  GlobalConfig& config_;
  const SessionTimings timings_;
  const SessionId id_;
  const bool initiator_;
  const bool passwordFlag_;
  const std::string partnerAddress_;
  const std::string passwordHash_;
  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> closeReason_{0};
  std::atomic<bool> outgoing_{false};
  std::atomic<bool> reversed_{false};
  std::atomic<bool> administrator_{false};
  std::atomic<uint32_t> processType_{0};
  std::atomic<SessionId> linkedDeviceSession_{kNoSession};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> elevatedWait_{false};
  std::atomic<uint32_t> expectedProcessId_{0};
  std::atomic<int32_t> monitorIndex_{-1};
  std::atomic<uint32_t> relaunchCount_{0};
  std::atomic<int64_t> lastLaunchNs_{0};
  std::mutex watchdogLock_;  // one relaunch decision at a time (watch thread and pump)
  // Set once the last TLS layer is in place: from then on the pumps and Send use it.
  std::atomic<bool> established_{false};

  // Identity and relay data, read by the threads and changed by the handler.
  mutable std::mutex dataLock_;
  std::string relayHost_;
  std::string relayPort_;
  std::optional<SessionToken> relayToken_;
  std::string displayName_;
  std::vector<uint8_t> picture_;
  std::string webLink_;

  mutable std::mutex requesterLock_;
  std::shared_ptr<BackendChannel> requester_;

  // Lock order: channel-read, channel-write, channel-pointer. The own channel changes only
  // with all three held (so holding any of them keeps it in place); pending has its own.
  std::mutex tlsSendLock_;
  std::mutex channelReadLock_;
  std::mutex channelPointerLock_;
  std::mutex channelWriteLock_;
  std::unique_ptr<BackendChannel> channel_;
  std::mutex pendingLock_;
  std::unique_ptr<BackendChannel> pending_;

  // The relay connection. The connect thread makes and replaces the sockets under the socket
  // lock; after the session is established they stay as they are until JoinThreads frees
  // them, so the pumps use them without the lock.
  std::mutex socketLock_;
  // Set under the socket lock; also read without it by the waits of the relay set-up.
  std::atomic<bool> connectionShut_{false};
  intptr_t tcpHandle_ = -1;  // the connected TCP socket, known once Connect returned
  std::unique_ptr<NetworkSocketWin> tcp_;
  std::unique_ptr<RelayStream> stream_;
  std::unique_ptr<SSLSocket> tls_;

  std::thread connectThread_;
  std::thread watchThread_;
  std::thread networkPump_;
  std::thread backendPump_;

  std::vector<uint8_t> sendBuffer_;  // under tlsSendLock_
  std::vector<uint8_t> receiveBuffer_;
};

}  // namespace torvix
