// One single-slot mailbox of the local channel, in a named file mapping, with three
// manual-reset events named after it: W ("written", a record lies in the slot), R ("read",
// the slot is free) and C ("closed", either side has closed), plus the peer's alive mutex,
// which the process at the other end holds for as long as it lives.
//
// Roles: one reader and any number of writers per mailbox. Writers are serialised by the
// mailbox's own write lock, which covers both Write and the in-place writers (wait for the
// slot, build the record in the view, publish), so two threads never build into the same
// slot. The reader waits with WaitReadable, reads the record in place through Slot() (copy
// out whatever it parses: the other process can write the view) and then Acknowledges.
//
// Teardown order: SignalClosed (wakes every waiter here and in the peer), stop and join the
// threads that read the view, then Close (which also waits for a writer still inside the
// write lock). Close is idempotent. A fresh mailbox has only an unnamed, signalled C event,
// so it reads as closed until Create or Open succeeds.
//
// Waits that involve the slot never hold any lock but the write lock, and every one of them
// ends when the mailbox is closed by either side or the peer goes.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "core/ChannelRecords.h"
#include "core/win/WinHandle.h"

namespace torvix {

enum ChannelResult : int {
  kChannelDone = 0,
  kChannelClosed = 1,
  kChannelTimeout = 2,
  kChannelPeerGone = 3,
  kChannelTooLarge = 4,
  kChannelWaitFailed = -1,
};

inline constexpr DWORD kChannelWriteTimeoutMs = 2000;
inline constexpr size_t kChannelNameLimit = 260;

// The full name of a channel object: "Global\" in front when the background process is the
// Windows service (`machineWideChannel`), then `base` formatted with `id` (a "%u" in it).
std::wstring ChannelObjectName(const wchar_t* base, uint32_t id = 0);

// The security attributes every object of the local channel is created with: full access
// for SYSTEM, administrators and interactive users only.
class ChannelSecurity {
 public:
  ChannelSecurity();
  SECURITY_ATTRIBUTES* Get() { return valid_ ? &attributes_ : nullptr; }
  bool Valid() const { return valid_; }

 private:
  UniqueLocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

class ServiceChannel {
 public:
  ServiceChannel();
  ~ServiceChannel();
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  // Creates the mapping of `size` bytes and the three events (W clear, R set, C clear).
  // Fails, releasing what it made, when any of the objects exists already: a mailbox is
  // never adopted from whoever made it first.
  bool Create(const std::wstring& name, size_t size, SECURITY_ATTRIBUTES* security);
  // Opens an existing mailbox of at least `size` bytes and clears its C event.
  bool Open(const std::wstring& name, size_t size);
  // The mutex whose release (or abandonment) means the other process is gone; owned here.
  void SetPeerMutex(UniqueHandle mutex) { peer_ = std::move(mutex); }

  // Waits up to 2000 ms for the slot, then copies the record to the start of the view.
  // Priority: closed (1), slot free (0, or 4 when the record exceeds the mailbox), peer gone
  // (3); time-out 2.
  int Write(const void* record, size_t length);
  // The same wait without writing (no time-out unless given): 0 when the slot is free.
  int WaitWritable(DWORD timeoutMs = INFINITE);
  // Builds a record straight in the slot: under the write lock, waits without time-out
  // for the slot, calls `build(std::span<uint8_t> slot)` which returns the record's length,
  // and publishes it. A length of 0 or past the slot publishes nothing and gives 4.
  template <typename Build>
  int WriteInPlace(Build&& build) {
    std::lock_guard<std::mutex> lock(writeLock_);
    const int result = WaitSlotFree(INFINITE);
    if (result != kChannelDone) return result;
    const size_t length = build(std::span<uint8_t>(static_cast<uint8_t*>(view_.Get()), size_));
    if (length == 0 || length > size_) return kChannelTooLarge;
    Publish();
    return kChannelDone;
  }

  // Reader: waits without time-out unless given. Priority: a record present (0), closed (1),
  // peer gone (3); time-out 2 (a wait of 0 is a poll).
  int WaitReadable(DWORD timeoutMs = INFINITE);
  // The whole slot, for reading the present record in place.
  std::span<const uint8_t> Slot() const {
    return {static_cast<const uint8_t*>(view_.Get()), view_.Valid() ? size_ : 0};
  }
  // Frees the slot after the record has been handled.
  void Acknowledge();

  // Waits up to 2000 ms for a hello record and copies it out (freeing the slot).
  // Priority: record (0, or 4 when the mailbox is smaller than a hello), closed (1), peer
  // gone (3); time-out 2.
  int ReadHello(HelloRecord& out);

  // Empty and open: W and C clear, R set. The background process does this to the hello
  // mailboxes before every handshake.
  void ResetToEmpty();

  // True while C is clear and the peer mutex (when there is one) is held by someone else.
  // A poll: never waits.
  bool IsOpenWithPeer();

  // Marks the mailbox closed for both sides and wakes every waiter.
  void SignalClosed();
  // SignalClosed, then releases everything (after any writer inside the lock has left).
  void Close();
  // Releases this process's handles without marking the mailbox closed: for shared
  // mailboxes (the hello mailboxes) that outlive this use of them.
  void CloseQuietly();

  size_t Size() const { return size_; }

  // Writes a session status record (2000 ms); true when it was written.
  bool SendStart(const SessionStart& start);
  // Writes the background process's settings record (2000 ms); true when it was written.
  bool SendState(const BackendSettings& settings);

 private:
  int WaitSlotFree(DWORD timeoutMs);
  void Publish();
  void ReleaseHandles();

  std::mutex writeLock_;
  UniqueHandle mapping_;
  UniqueMappedView view_;
  UniqueHandle written_;
  UniqueHandle read_;
  UniqueHandle closed_;
  UniqueHandle peer_;
  size_t size_ = 0;
};

// The background process's end of one interactive process's connection.
struct BackendChannel {
  ServiceChannel toProcess;    // "KVTR<pid>"
  ServiceChannel fromProcess;  // "KVTS<pid>"
  uint32_t processType = 0;
  uint32_t sessionId = 0;
  uint32_t helloWord = 0;
  uint32_t processId = 0;
  bool elevated = false;
  // The last state record found the slot taken: it goes as soon as the slot is free (the
  // background process's watchdog thread only).
  bool stateOwed = false;

  // Both mailboxes open and the process still holding its alive mutex. A poll.
  bool IsAlive() { return toProcess.IsOpenWithPeer() && fromProcess.IsOpenWithPeer(); }
  void SignalClosed() {
    toProcess.SignalClosed();
    fromProcess.SignalClosed();
  }
  void Close() {
    toProcess.Close();
    fromProcess.Close();
  }
};

}  // namespace torvix
