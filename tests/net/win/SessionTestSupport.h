// Stand-ins around a Session in a test process: a listener that records what the session
// reports, and an interactive process played in-process (its two mailboxes and its alive
// mutex, held by a thread of its own so that the process can "die" by abandoning it).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelRecords.h"
#include "core/win/ServiceChannel.h"
#include "net/SessionTypes.h"

namespace torvix::test {

using namespace std::chrono_literals;

inline std::wstring UniqueChannelName(const wchar_t* what) {
  static std::atomic<int> counter{0};
  return std::wstring(L"TorvixSessionTest") + what + std::to_wstring(::GetCurrentProcessId()) + L"_" +
         std::to_wstring(counter++);
}

// The session's waits scaled down for tests.
inline SessionTimings ScaledSessionTimings() {
  SessionTimings t;
  t.relaunchInterval = 50ms;
  t.backendWatchPeriod = 5ms;
  t.channelWaitStep = 10ms;
  return t;
}

// Waits until `condition` holds (polled), at most `limit`.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

class RecordingListener : public SessionListener {
 public:
  void OnSessionEstablished(SessionId id) override { Note("established", id); }
  void ReportDeviceSessionInit(SessionId id) override { Note("device_init", id); }
  void ReportSessionAccepted(SessionId id, const SessionToken&) override { Note("accepted", id); }
  void ReportSessionRejected(SessionId id, const SessionToken&) override { Note("rejected", id); }
  void ReportSessionWithdrawn(SessionId id) override { Note("withdrawn", id); }
  void OnSessionFinished(SessionId id) override { Note("finished", id); }
  void OnElevationRequested(SessionId id) override { Note("elevation", id); }
  void OnReverseDirection(SessionId id) override { Note("reverse", id); }
  void OnBackendLost(SessionId id) override { Note("lost", id); }
  bool StartSessionBackend(uint32_t processType, bool elevated, uint32_t* processId) override {
    {
      std::lock_guard lock(lock_);
      events_.push_back("start " + std::to_string(processType) + (elevated ? " elevated" : ""));
      ++starts_;
    }
    changed_.notify_all();
    if (processId != nullptr) *processId = nextProcessId.load();
    return true;
  }

  std::vector<std::string> Events() const {
    std::lock_guard lock(lock_);
    return events_;
  }
  int Count(const std::string& event) const {
    std::lock_guard lock(lock_);
    int n = 0;
    for (const auto& e : events_) n += e == event ? 1 : 0;
    return n;
  }
  int Starts() const {
    std::lock_guard lock(lock_);
    return starts_;
  }
  bool WaitFor(const std::string& event, int count = 1, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] {
      int n = 0;
      for (const auto& e : events_) n += e == event ? 1 : 0;
      return n >= count;
    });
  }
  bool WaitForStarts(int count, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return starts_ >= count; });
  }

  std::atomic<uint32_t> nextProcessId{0};

 private:
  void Note(const char* what, SessionId) {
    {
      std::lock_guard lock(lock_);
      events_.emplace_back(what);
    }
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int starts_ = 0;
};

// One interactive process, played in this test process. Channel() hands out the background
// process's end (give it to the session); the process's end reads every record on a thread of
// its own and keeps copies; Die() lets the process go as a crash would (its alive mutex is
// abandoned).
class StandInProcess {
 public:
  explicit StandInProcess(uint32_t processType, size_t mailboxSize = kProcessMailboxSize)
      : aliveName_(UniqueChannelName(L"Alive")) {
    std::promise<void> held;
    auto ready = held.get_future();
    owner_ = std::thread([this, &held] {
      UniqueHandle alive(::CreateMutexW(nullptr, TRUE, aliveName_.c_str()));
      held.set_value();
      std::unique_lock lock(ownerLock_);
      ownerWake_.wait(lock, [this] { return exit_; });
      // ends holding the mutex: abandoned, as when a process dies
    });
    ready.wait();
    const std::wstring to = UniqueChannelName(L"R");
    const std::wstring from = UniqueChannelName(L"S");
    channel_ = std::make_unique<BackendChannel>();
    channel_->processType = processType;
    channel_->toProcess.Create(to, mailboxSize, nullptr);
    channel_->fromProcess.Create(from, mailboxSize, nullptr);
    channel_->toProcess.SetPeerMutex(AliveHandle());
    channel_->fromProcess.SetPeerMutex(AliveHandle());
    inbox_.Open(to, mailboxSize);
    outbox_.Open(from, mailboxSize);
    reader_ = std::thread([this] { ReadThread(); });
  }
  ~StandInProcess() {
    Die();
    inbox_.SignalClosed();
    outbox_.SignalClosed();
    reader_.join();
    inbox_.Close();
    outbox_.Close();
  }
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  // The background process's end (once).
  std::unique_ptr<BackendChannel> Channel() { return std::move(channel_); }

  void Die() {
    {
      std::lock_guard lock(ownerLock_);
      if (exit_) return;
      exit_ = true;
    }
    ownerWake_.notify_all();
    owner_.join();
  }
  // Stops reading after the record it may already be waiting for: the mailbox to the
  // process then stays full.
  void Hang(bool on) { hung_.store(on); }

  int Write(const void* record, size_t length) { return outbox_.Write(record, length); }
  int WriteData(const std::vector<uint8_t>& payload) {
    return outbox_.WriteInPlace([&](std::span<uint8_t> slot) { return WriteDataRecord(slot, payload); });
  }
  // A data record whose header claims `claimed` payload bytes (more than it carries).
  int WriteLyingData(uint32_t claimed) {
    DataRecordHeader header;
    header.payloadLength = claimed;
    return outbox_.Write(&header, sizeof header);
  }

  std::vector<std::vector<uint8_t>> Records() const {
    std::lock_guard lock(recordsLock_);
    return {records_.begin(), records_.end()};
  }
  // Waits for a record of `kind` past the first `skip` ones of that kind; a copy of it.
  bool WaitRecord(uint8_t kind, std::vector<uint8_t>& out, size_t skip = 0,
                  std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(recordsLock_);
    return recordsChanged_.wait_for(lock, limit, [&] {
      size_t seen = 0;
      for (const auto& r : records_) {
        if (!r.empty() && r[0] == kind && seen++ == skip) {
          out = r;
          return true;
        }
      }
      return false;
    });
  }
  // The payloads of every data record so far, in order.
  std::vector<std::vector<uint8_t>> DataPayloads() const {
    std::vector<std::vector<uint8_t>> payloads;
    std::lock_guard lock(recordsLock_);
    for (const auto& r : records_) {
      std::span<const uint8_t> payload;
      if (ParseDataRecord(r, payload)) payloads.emplace_back(payload.begin(), payload.end());
    }
    return payloads;
  }
  bool WaitDataCount(size_t count, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(recordsLock_);
    return recordsChanged_.wait_for(lock, limit, [&] { return dataCount_ >= count; });
  }
  bool Closed() const { return closed_.load(); }

 private:
  UniqueHandle AliveHandle() const {
    return UniqueHandle(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, aliveName_.c_str()));
  }
  void ReadThread() {
    for (;;) {
      while (hung_.load() && !closed_.load()) std::this_thread::sleep_for(1ms);
      if (inbox_.WaitReadable() != kChannelDone) break;
      const auto slot = inbox_.Slot();
      std::vector<uint8_t> copy;
      const uint8_t kind = RecordKindOf(slot);
      size_t length = slot.size();
      if (kind == kRecordSessionStatus) length = sizeof(SessionStatusRecord);
      std::span<const uint8_t> payload;
      if (kind == kRecordData && ParseDataRecord(slot, payload)) length = sizeof(DataRecordHeader) + payload.size();
      PictureChunkHeader chunk;
      std::span<const uint8_t> bytes;
      if (kind == kRecordPictureChunk && ParsePictureChunk(slot, chunk, bytes)) length = sizeof chunk + bytes.size();
      if (kind == kRecordDeviceSessionRequest) length = sizeof(DeviceSessionRequestRecord);
      if (kind == kRecordMonitorChoice) length = sizeof(MonitorChoiceRecord);
      copy.assign(slot.begin(), slot.begin() + std::min(length, slot.size()));
      inbox_.Acknowledge();
      {
        std::lock_guard lock(recordsLock_);
        if (kind == kRecordData) ++dataCount_;
        records_.push_back(std::move(copy));
      }
      recordsChanged_.notify_all();
    }
    closed_.store(true);
    recordsChanged_.notify_all();
  }

  std::wstring aliveName_;
  std::thread owner_;
  std::mutex ownerLock_;
  std::condition_variable ownerWake_;
  bool exit_ = false;

  std::unique_ptr<BackendChannel> channel_;
  ServiceChannel inbox_;   // background process → process
  ServiceChannel outbox_;  // process → background process
  std::thread reader_;
  std::atomic<bool> hung_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex recordsLock_;
  std::condition_variable recordsChanged_;
  std::deque<std::vector<uint8_t>> records_;
  size_t dataCount_ = 0;
};

inline SessionStatusRecord StatusOf(const std::vector<uint8_t>& record) {
  SessionStatusRecord status{};
  std::memcpy(&status, record.data(), std::min(record.size(), sizeof status));
  return status;
}

}  // namespace torvix::test
