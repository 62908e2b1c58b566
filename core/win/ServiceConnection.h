// An interactive process's connection to the background process: the handshake that
// finds it and the mailbox pair that results, "upstream" (to the background process) and
// "downstream" (from it).
//
// Threads: Connect and Close run on the process's main thread, which owns the alive mutex
// "KVTM<pid>" that the background process watches; that thread must live as long as the
// connection. One reader thread waits on the downstream mailbox (WaitForRecord, read the
// record in place through Record(), copy out what it parses, then Acknowledge). Any thread
// may write upstream; the upstream mailbox's own write lock keeps the writers apart, and
// its waits end when either side closes or the background process goes.
//
// Teardown: SignalClosed, join the reader and writers, then Close. Closing is how the
// background process learns that this process is gone. A connection is never reconnected.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "core/ChannelRecords.h"
#include "core/win/ServiceChannel.h"
#include "core/win/WinHandle.h"

namespace torvix {

enum ConnectResult : int { kConnectDone = 0, kConnectFailed = 1, kConnectRefusedAsNewer = 2 };

class ServiceConnection {
 public:
  ServiceConnection() = default;
  ~ServiceConnection() { Close(); }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  // Runs the handshake as `processType`. Sets `machineWideChannel` to the kind of
  // background process found. `version` is what the hello announces (this program's).
  int Connect(uint32_t processType, double version = kChannelVersion);

  void SignalClosed();
  void Close();

  // Both mailboxes open and the background process alive. A poll.
  bool IsAlive() { return upstream_.IsOpenWithPeer() && downstream_.IsOpenWithPeer(); }
  // Polls IsAlive until it fails (true) or `limitMs` pass (false; INFINITE waits for ever).
  bool WaitWhileAlive(DWORD limitMs);

  // Reader thread: true when a record lies in the downstream slot; false when the channel
  // is closed or the background process is gone.
  bool WaitForRecord() { return downstream_.WaitReadable() == kChannelDone; }
  std::span<const uint8_t> Record() const { return downstream_.Slot(); }
  void Acknowledge() { downstream_.Acknowledge(); }

  // Upstream writers; each waits for the slot without time-out and builds in place. False
  // when the wait ends otherwise (closed, background process gone) or the record does not fit.
  bool SendSessionCommand(uint32_t command, uint64_t sessionId);
  bool SendConnectRequest(std::string_view partnerAddress, std::string_view displayName);
  bool SendConnectWithPassword(std::string_view partnerAddress, std::string_view passwordHash,
                               std::string_view displayName);
  bool SendData(std::span<const uint8_t> packet);

  // For the other records (Write with its 2000 ms wait, or in place).
  ServiceChannel& Upstream() { return upstream_; }
  uint32_t ProcessType() const { return processType_; }

 private:
  bool SendControl(const SessionControlRecord& header);

  ServiceChannel upstream_;    // "KVTS<pid>"
  ServiceChannel downstream_;  // "KVTR<pid>"
  UniqueHandle aliveMutex_;    // "KVTM<pid>", owned by the connecting thread
  uint32_t processType_ = 0;
};

}  // namespace torvix
