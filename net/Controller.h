// The background process's client of the control server.
//
// One object per background process. Start runs the one-shot start requests left in
// "settings.conf", then starts three threads: the receive thread (connects, registers,
// reads and handles the server's messages, reconnects), the send thread (the only writer of
// the connection after the connect: it drains the outgoing queue) and the watchdog thread
// (runs the session handler every period, sends the keep-alive and gives up a silent
// connection). Stop may be called from any thread, also from inside the session handler;
// it makes every thread end promptly, and Join (or the destructor) waits for them.
//
// On every connection the server first sees the byte 01 and then "register": anything
// queued for an earlier connection, or while there was none, is dropped, never sent on a
// later one. The published state goes to the session handler through PublishState,
// serialised so that the interactive processes never see an older state after a newer one.
//
// The seams (link, settings, host, update client, sessions, the clock of the keep-alive) and
// the timings are given at construction and must outlive the Controller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/Semaphore.h"
#include "net/ControllerMessages.h"
#include "net/ControllerSeams.h"
#include "net/ControllerTimings.h"

namespace torvix {

class Controller final : public SessionHandlerListener {
 public:
  static int64_t SteadyNanoseconds();

  struct Seams {
    IControlLink& link;
    IControllerSettings& settings;
    IControllerHost& host;
    IUpdateClient& update;
    // Steady time in nanoseconds, for the traffic and keep-alive times; any thread.
    std::function<int64_t()> clock = SteadyNanoseconds;
  };

  // `service`: the process is the Windows service (machine-wide settings, unattended
  // access allowed, updater started in service flavour).
  Controller(bool service, Seams seams, const ControllerTimings& timings = kControllerTimings);
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Set once, before Start.
  void SetSessions(IControllerSessions* sessions) { sessions_ = sessions; }

  void Start();
  void Join();

  ControllerState State() const { return static_cast<ControllerState>(state_.load()); }

  // SessionHandlerListener
  void Reconnect() override;
  void SendSessionInit(const std::string& address, const std::string& passwordHash, uint64_t sessionId,
                       const std::string& displayName, const uint8_t* picture, size_t pictureLength) override;
  void SendSessionWithdrawn(uint64_t sessionId) override;
  void SendSessionAccepted(uint64_t sessionId, const RelayToken& token) override;
  void SendSessionRejected(uint64_t sessionId, const RelayToken& token) override;
  void SendRegisterAlias(const std::string& alias, uint64_t frontendId) override;
  void SendUnregisterAlias(uint64_t frontendId) override;
  void SendDeviceSessionInit(uint64_t sessionId) override;
  void LaunchPendingUpdateNotice() override;
  void Stop() override;

 private:
  struct Outgoing {
    uint64_t connection;  // the connection the message was queued for
    FramedMessage bytes;
  };

  void ReceiveThread();
  void SendThread();
  void WatchdogThread();

  void RunStartFlags();
  void ConnectOnce();
  void ReceiveOne();
  void RunUpdate();
  bool ReceiveExactly(uint8_t* buffer, size_t length);
  void HandleMessage(const ServerMessage& message);
  void OnRegisterResponse(const ServerMessage& message);
  void OnSessionInit(const ServerMessage& message);
  void OnSessionState(const ServerMessage& message);
  void OnAliasResponse(const ServerMessage& message);
  void OnUpdateRequest(const ServerMessage& message);

  // Queues a message for the current connection; dropped when there is none.
  void QueueMessage(FramedMessage bytes);
  // Ends the current connection with `reason` and goes back to connecting, but only from
  // the states a closing connection may leave; "updating" and "waiting" stay.
  void CloseConnection(int32_t reason, bool fromSendThread);
  void PublishState();
  void SetIdentity(const std::string* address, const std::string* alias);
  // Sleeps up to `duration`; returns early when the client stops or `wake` returns true.
  template <typename Wake>
  void Pause(std::chrono::nanoseconds duration, Wake wake);
  void WakePauses();
  int64_t Now() const;

  const bool service_;
  Seams seams_;
  const ControllerTimings timings_;
  IControllerSessions* sessions_ = nullptr;

  std::atomic<uint32_t> state_{kControllerDisconnected};
  std::atomic<int32_t> reason_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};  // set by Stop, for good: cancels a connection set-up
  std::atomic<bool> keepAlivePending_{false};
  std::atomic<int64_t> lastTraffic_{0};

  // Own address and alias; also held while the state is handed to the session handler,
  // so that two threads publishing at once cannot reorder what is published.
  std::mutex identityMutex_;
  std::string address_;
  std::string alias_;

  Semaphore sendSignal_;
  std::mutex queueMutex_;
  std::deque<Outgoing> queue_;
  // Bumped under the queue mutex when a connection starts registering.
  std::atomic<uint64_t> connection_{0};
  // Held by the send thread from its state check to the end of its write, and briefly by
  // the receive thread before it connects, so no write meant for an old connection can
  // reach a new one.
  std::mutex sendMutex_;

  std::mutex pauseMutex_;
  std::condition_variable pauseSignal_;

  std::string updatePath_;  // receive thread only

  std::thread receiveThread_;
  std::thread sendThread_;
  std::thread watchdogThread_;
};

}  // namespace torvix
