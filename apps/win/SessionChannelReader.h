// The reader thread of a process that carries one session's messages over its connection to
// the background process (the viewer and the device viewer).
//
// The thread waits for each record of the downstream mailbox. A data record is checked
// (ParseDataRecord: its length within the record's limit and the slot), copied out of the
// slot once, the slot is freed, and the copy goes to the session's OnPacket, so the other
// process can write the next record while this one is handled. An empty or malformed data
// record is dropped with a Warning. Every other kind goes to the record handler while it lies
// in the slot (the handler copies out what it needs, core/ChannelRecords.h) and is then
// acknowledged. When the channel closes or the background process goes, the thread calls the
// end handler (the viewers post WM_CLOSE with wParam 1 to their window there) and ends.
//
// Start the reader as soon as the session exists, before the window is made: the background
// process waits only a bounded time for its records to be read (the first status record says
// who asked for the session).
//
// Threads: Start and Join on the UI thread; the session's OnPacket and both handlers run on
// the reader thread (inside the crash guard with the tag given) and must not touch windows:
// they post to the UI thread. Teardown as the connection wants it: SignalClosed, Join, then the
// session's Stop, then Close.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "core/win/ServiceConnection.h"
#include "session/Tunnel.h"

namespace torvix {

class SessionChannelReader {
 public:
  using RecordHandler = std::function<void(std::span<const uint8_t> slot)>;
  using EndHandler = std::function<void()>;

  SessionChannelReader() = default;
  ~SessionChannelReader() { Join(); }
  SessionChannelReader(const SessionChannelReader&) = delete;
  SessionChannelReader& operator=(const SessionChannelReader&) = delete;

  // `threadTag` is a literal; `onEnd` runs once the channel has ended.
  void Start(const char* threadTag, ServiceConnection& connection, ITunnelIncoming& session, RecordHandler onRecord,
             EndHandler onEnd);
  void Join();

 private:
  void ReaderThread(ServiceConnection& connection, ITunnelIncoming& session, const RecordHandler& onRecord);

  std::thread thread_;
  std::vector<uint8_t> message_;  // reader thread: the message copied out of the slot
};

}  // namespace torvix
