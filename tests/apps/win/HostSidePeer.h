// The background process and the viewer as the real host-side process ("Torvix.exe
// --session") sees them, played by a test: it listens with the real BackendHandler, starts
// the process, takes its connection, sends it status records and session packets, and
// reads what it writes. Session packets go to a viewer stand-in that decodes the frames
// with the real decoder and returns one ECNPacket per 4096 bytes at once, as a fast link.
//
// Threads: the test's thread (which must keep pumping its windows' messages while it
// waits: WaitFor does) and the peer's reader thread, which reads the upstream mailbox and
// writes the acknowledgements; everything it collects is taken under the peer's lock.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ChannelRecords.h"
#include "core/win/BackendHandler.h"
#include "session/Packets.h"
#include "tests/apps/win/PeerMailbox.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/session/ViewerStandIn.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class HostSidePeer {
 public:
  using Bytes = std::vector<uint8_t>;

  HostSidePeer() : listening_(handler_.Listen()), logMark_(LogMark()), crashes_(WatchTorvixCrashes()) {}
  ~HostSidePeer() {
    Close();
    if (process_) process_->Wait(kWaitMs);
  }
  HostSidePeer(const HostSidePeer&) = delete;
  HostSidePeer& operator=(const HostSidePeer&) = delete;

  bool Listening() const { return listening_; }

  // Starts the host side and takes its connection; false when it did not connect in time.
  bool Start() {
    process_ = ChildProcess::Start(TorvixExe(), {"--session"});
    if (!process_) return false;
    crashes_.WatchProcess(process_->Id());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!channel_ && std::chrono::steady_clock::now() < end) {
      if (handler_.HasPendingRequest()) channel_ = handler_.Accept();
      if (!channel_) ::Sleep(10);
    }
    if (!channel_) return false;
    reader_ = std::thread([this] { ReaderThread(); });
    return channel_->processType == kProcessHostSide && channel_->processId == process_->Id();
  }
  uint32_t ProcessId() const { return process_ ? process_->Id() : 0; }

  void SendStatus(uint32_t state, uint64_t sessionId) {
    SessionStart start;
    start.state = state;
    start.endReason = 5;
    start.sessionId = sessionId;
    EXPECT_TRUE(channel_->toProcess.SendStart(start));
  }
  void SendRecord(const void* record, size_t size) { EXPECT_EQ(channel_->toProcess.Write(record, size), kChannelDone); }
  void Send(const PacketPreFab& packet) {
    const QueuedMessage m = SerializePacket(packet);
    SendBytes(Bytes(m.Data(), m.Data() + m.Size()));
  }
  void SendBytes(const Bytes& message) { EXPECT_EQ(WriteMessage(message), kChannelDone); }

  // Waits, pumping the thread's messages, until `done` holds (called under the peer's lock)
  // or the test's bound passes.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::Sleep(5);
    }
  }

  // Under the peer's lock (inside WaitFor's predicate, or through Locked).
  const std::vector<Bytes>& Messages() const { return messages_; }
  const std::vector<Bytes>& Records() const { return records_; }
  ViewerStandIn& Viewer() { return viewer_; }
  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> lock(lock_);
    return f();
  }

  // The upstream mailbox is no longer read; a record the process wrote stays in the slot.
  void StopReading() { reading_ = false; }
  bool RecordWaitsUnread() { return channel_->fromProcess.WaitReadable(0) == kChannelDone; }

  // Ends the channel as a background process does when the session ends.
  void Close() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (channel_) {
      channel_->SignalClosed();
      channel_->Close();
    }
  }
  int WaitExit(uint32_t timeoutMs = kWaitMs) { return process_->Wait(timeoutMs); }
  // What crashes left since the peer was made (the crash guard ends with exit code 0).
  std::string CrashTraces() const { return crashes_.Traces(); }

  // The process's log lines since the peer was made.
  std::vector<std::string> LogLines() const { return LinesOf(ProcessId(), logMark_); }
  bool Logged(const std::string& text) const {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int WriteMessage(const Bytes& message) { return WriteMessageRecord(*channel_, message); }
  // Reader thread: an answer the far end gives by itself.
  void SendAnswer(const Bytes& message) { ExpectAnswerWritten(WriteMessage(message)); }

  void ReaderThread() {
    while (!stop_) {
      if (!reading_) {
        ::Sleep(5);
        continue;
      }
      const int r = channel_->fromProcess.WaitReadable(50);
      if (r == kChannelTimeout) continue;
      if (r != kChannelDone) return;
      const std::span<const uint8_t> slot = channel_->fromProcess.Slot();
      std::span<const uint8_t> payload;
      if (RecordKindOf(slot) == kRecordData && ParseDataRecord(slot, payload)) {
        const Bytes message(payload.begin(), payload.end());
        channel_->fromProcess.Acknowledge();
        uint32_t acks = 0;
        {
          std::lock_guard<std::mutex> lock(lock_);
          messages_.push_back(message);
          acks = viewer_.Receive(message);
        }
        for (uint32_t i = 0; i < acks; ++i) SendAnswer({packet_type::kEcn});
        continue;
      }
      size_t size = std::min<size_t>(slot.size(), 4096);
      SessionControlRecord control;
      std::span<const uint8_t> picture;
      if (ParseSessionControlRecord(slot, control, picture)) size = sizeof control + picture.size();
      const Bytes record(slot.begin(), slot.begin() + static_cast<ptrdiff_t>(size));
      channel_->fromProcess.Acknowledge();
      std::lock_guard<std::mutex> lock(lock_);
      records_.push_back(record);
    }
  }

  BackendHandler handler_;
  const bool listening_;
  const size_t logMark_;
  CrashWatch crashes_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<BackendChannel> channel_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  std::mutex lock_;
  std::vector<Bytes> messages_;
  std::vector<Bytes> records_;
  ViewerStandIn viewer_;
};

}  // namespace torvix::test
