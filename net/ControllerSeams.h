// What the control-server client needs from the rest of the background process.
//
// The Controller talks to the server through an IControlLink (the TLS connection), reads and
// changes "settings.conf" through IControllerSettings, starts processes and computes the
// machine identifiers through IControllerHost, hands everything session-related to
// IControllerSessions (the session handler) and starts updates through IUpdateClient. The
// product wires the real classes in behind these; tests put recorders and scripted peers
// there. Each implementation must allow the calls from the threads named at each
// operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ControllerMessages.h"
#include "net/SetupLimit.h"

namespace torvix {

enum ControllerState : uint32_t {
  kControllerDisconnected = 0,
  kControllerRegistering = 1,
  kControllerRegistered = 2,
  kControllerClosing = 3,
  kControllerUpdating = 5,
  kControllerWaitingToReconnect = 6,
};

// What the interactive processes are told about the connection.
struct ControllerStatus {
  uint32_t state = kControllerDisconnected;
  int32_t reason = 0;  // SocketResult of the last failure or close, 0 after a connect
  std::string address;
  std::string alias;
};

struct ProxySettings {
  uint32_t mode = 0;  // 0 none; otherwise host and port (both non-empty) are used
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

// The TLS connection to the control server, reused for every connection of the process.
// Connect, Receive: the receive thread. Send: the send thread, while the receive thread may
// be blocked in Receive. Close: any thread, at any time; it makes a blocked Receive (and a
// Connect in progress) fail promptly. SocketResult codes: 0 success, negative failures.
// Connect keeps to `limit` for the whole set-up (connect, proxy exchange, TLS handshake) and
// fails with the result of the step that was waiting when it is given up.
class IControlLink {
 public:
  virtual ~IControlLink() = default;
  virtual void SetProxy(const ProxySettings& proxy) = 0;
  virtual void ClearProxy() = 0;
  virtual int Connect(const std::string& host, const std::string& port, const SetupLimit& limit) = 0;
  virtual int Send(const uint8_t* data, size_t length) = 0;         // 0 when all was written
  virtual int Receive(uint8_t* buffer, size_t capacity) = 0;        // count >= 1, or a failure
  virtual void Close() = 0;
};

enum class StartFlag { kJustUpdateFailed, kJustInstalled, kJustUpdated, kStartFrontend };

// "settings.conf". Every call loads the file, and every change saves it, under the
// configuration lock. Any thread.
class IControllerSettings {
 public:
  virtual ~IControllerSettings() = default;
  struct Connection {
    std::string controlHost;
    std::string controlPort;  // the product's is fixed (kControlServerPort); tests use their fake's
    std::string addressToken;
    ProxySettings proxy;
  };
  virtual Connection ReadConnection() = 0;
  virtual void StoreAddressToken(const std::string& token) = 0;
  virtual std::string UnattendedPasswordHash() = 0;
  virtual bool HasStartFlag(StartFlag flag) = 0;
  virtual void ClearStartFlag(StartFlag flag) = 0;
};

struct MachineIds {
  std::string hardwareId;
  std::string legacyHardwareId;
};

class IControllerHost {
 public:
  virtual ~IControllerHost() = default;
  // Starts this program with `arguments` for the interactive user (empty: no argument).
  virtual bool StartUserProcess(const std::string& arguments) = 0;
  virtual bool LaunchUserProcesses(bool withoutUpdateDialog) = 0;
  // Receive thread, once per connection; may take a while (bounded by the implementation).
  virtual MachineIds ComputeMachineIds() = 0;
};

class IUpdateClient {
 public:
  virtual ~IUpdateClient() = default;
  static constexpr int kUpdaterStarted = 3;
  virtual int StartUpdater(bool service, const std::string& path) = 0;  // receive thread
  virtual void Cleanup() = 0;
};

// An incoming request as the server forwarded it.
struct IncomingSession {
  std::string displayName;
  std::vector<uint8_t> picture;
  RelayAddress relay;
  RelayToken token{};
  bool acceptedUnattended = false;
};

// The session handler as the control-server client sees it. StartListening: once, before
// the client runs. Dispatch: the watchdog thread, every period. PublishState: any of the
// client's threads, serialised by the client. The rest: the receive thread, one message at
// a time.
class IControllerSessions {
 public:
  virtual ~IControllerSessions() = default;
  virtual bool StartListening() = 0;
  virtual void Dispatch() = 0;
  virtual void PublishState(const ControllerStatus& status) = 0;
  // Creates the incoming session (a new id) and announces it; returns its id.
  virtual uint64_t AddIncomingSession(IncomingSession session) = 0;
  virtual void AssignRelay(uint64_t sessionId, const RelayAddress& relay, const RelayToken& token) = 0;
  virtual void AcceptSession(uint64_t sessionId, bool administrator) = 0;
  virtual void CloseSession(uint64_t sessionId, uint32_t reason) = 0;
  virtual void CloseSessionByToken(const RelayToken& token, uint32_t reason) = 0;
  virtual void CreateDeviceSession(uint64_t originalSessionId, const RelayToken& relayToken,
                                   const RelayToken& deviceToken, const std::string& relayHost,
                                   const std::string& relayPort, const std::string& firstLinkText,
                                   const std::string& secondLinkText) = 0;
  virtual void OnUpdatePending() = 0;
  virtual void AnswerAlias(uint64_t frontendId, uint32_t result) = 0;
};

// What the session handler asks of the control-server client (implemented by the
// Controller). Any thread.
class SessionHandlerListener {
 public:
  virtual ~SessionHandlerListener() = default;
  virtual void Reconnect() = 0;
  virtual void SendSessionInit(const std::string& address, const std::string& passwordHash, uint64_t sessionId,
                               const std::string& displayName, const uint8_t* picture, size_t pictureLength) = 0;
  virtual void SendSessionWithdrawn(uint64_t sessionId) = 0;
  virtual void SendSessionAccepted(uint64_t sessionId, const RelayToken& token) = 0;
  virtual void SendSessionRejected(uint64_t sessionId, const RelayToken& token) = 0;
  virtual void SendRegisterAlias(const std::string& alias, uint64_t frontendId) = 0;
  virtual void SendUnregisterAlias(uint64_t frontendId) = 0;
  virtual void SendDeviceSessionInit(uint64_t sessionId) = 0;
  virtual void LaunchPendingUpdateNotice() = 0;
  virtual void Stop() = 0;
};

}  // namespace torvix
