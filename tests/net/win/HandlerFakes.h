// Stand-ins around the session handler in Windows tests: a recording Controller, a launcher
// that hands out process ids and the interactive-process end of a channel made in the test
// process itself.
//
// FakeProcess makes a real mailbox pair under a name of its own (no alive mutex: the
// process "goes" when Leave marks the mailboxes closed) and reads what the handler writes
// on a thread of its own, as an interactive process's reply thread does. A hung process
// (reading = false) never frees its slot.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ChannelRecords.h"
#include "core/win/ProcessUtils.h"
#include "core/win/ServiceChannel.h"
#include "net/ControllerSeams.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class RecordingController final : public SessionHandlerListener {
 public:
  void Reconnect() override { Add("reconnect"); }
  void SendSessionInit(const std::string& address, const std::string& passwordHash, uint64_t sessionId,
                       const std::string& displayName, const uint8_t*, size_t pictureLength) override {
    Add("init " + std::to_string(sessionId) + " " + address + " [" + passwordHash + "] " + displayName + " " +
        std::to_string(pictureLength));
  }
  void SendSessionWithdrawn(uint64_t sessionId) override { Add("withdrawn " + std::to_string(sessionId)); }
  void SendSessionAccepted(uint64_t sessionId, const RelayToken& token) override {
    Add("accepted " + std::to_string(sessionId) + " " + std::to_string(token[0]));
  }
  void SendSessionRejected(uint64_t sessionId, const RelayToken& token) override {
    Add("rejected " + std::to_string(sessionId) + " " + std::to_string(token[0]));
  }
  void SendRegisterAlias(const std::string& alias, uint64_t frontendId) override {
    Add("register " + alias + " " + std::to_string(frontendId != 0));
    lastFrontend_ = frontendId;
  }
  void SendUnregisterAlias(uint64_t frontendId) override {
    Add("unregister");
    lastFrontend_ = frontendId;
  }
  // The frontend id of the last alias request.
  uint64_t LastFrontend() const { return lastFrontend_; }
  void SendDeviceSessionInit(uint64_t sessionId) override { Add("device " + std::to_string(sessionId)); }
  void LaunchPendingUpdateNotice() override { Add("notice"); }
  void Stop() override { Add("stop"); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool Has(const std::string& call) const {
    for (const std::string& c : Calls()) {
      if (c == call) return true;
    }
    return false;
  }
  // The first call starting with `prefix`, or empty.
  std::string First(const std::string& prefix) const {
    for (const std::string& c : Calls()) {
      if (c.rfind(prefix, 0) == 0) return c;
    }
    return {};
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& c : Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<uint64_t> lastFrontend_{0};
};

struct Launch {
  std::string arguments;
  bool elevate = false;
  uint32_t processId = 0;
};

// Starts nothing; every start gets the next process id (from 5000) unless `start` is set,
// which then starts whatever it likes and reports its id.
class NumberingLauncher final : public IProcessLauncher {
 public:
  bool LaunchSelf(bool elevate, const std::string& arguments) override {
    uint32_t id = 0;
    return LaunchSelfWithId(elevate, arguments, id);
  }
  void RunSelfAndWait(const std::string& arguments) override { Record({arguments, false, 0}); }
  bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) override {
    uint32_t id = 0;
    return LaunchInConsoleSessionWithId(ownToken, program, arguments, id);
  }
  bool StartSessionProcessAsSystem() override { return Record({"--session", true, 0}) != 0; }
  bool LaunchSelfWithId(bool elevate, const std::string& arguments, uint32_t& processId) override {
    processId = Record({arguments, elevate, 0});
    return processId != 0;
  }
  bool LaunchInConsoleSessionWithId(bool ownToken, const std::wstring&, const std::string& arguments,
                                    uint32_t& processId) override {
    processId = Record({arguments, ownToken, 0});
    return processId != 0;
  }

  std::function<uint32_t(const std::string& arguments)> start;

  std::vector<Launch> Launches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launches_;
  }
  size_t Count(const std::string& arguments) const {
    size_t n = 0;
    for (const Launch& l : Launches()) n += l.arguments == arguments ? 1 : 0;
    return n;
  }
  // The last start with these arguments.
  std::optional<Launch> Last(const std::string& arguments) const {
    std::optional<Launch> found;
    for (const Launch& l : Launches()) {
      if (l.arguments == arguments) found = l;
    }
    return found;
  }

 private:
  uint32_t Record(Launch launch) {
    const uint32_t id = start ? start(launch.arguments) : nextId_++;
    std::lock_guard<std::mutex> lock(mutex_);
    launch.processId = id;
    launches_.push_back(launch);
    return id;
  }
  mutable std::mutex mutex_;
  std::vector<Launch> launches_;
  std::atomic<uint32_t> nextId_{5000};
};

// One record as the interactive process received it (the first bytes of the slot).
using Received = std::vector<uint8_t>;

class FakeProcess {
 public:
  FakeProcess(uint32_t processType, uint32_t processId, bool elevated, bool reading = true)
      : channel_(std::make_unique<BackendChannel>()) {
    static std::atomic<int> counter{0};
    const std::wstring stem = L"TorvixTestHandler" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                              std::to_wstring(counter++);
    ok_ = channel_->toProcess.Create(stem + L"R", kProcessMailboxSize, nullptr) &&
          channel_->fromProcess.Create(stem + L"S", kProcessMailboxSize, nullptr) &&
          down_.Open(stem + L"R", kProcessMailboxSize) && up_.Open(stem + L"S", kProcessMailboxSize);
    channel_->processType = processType;
    channel_->processId = processId;
    channel_->elevated = elevated;
    if (ok_ && reading) reader_ = std::thread([this] { ReaderThread(); });
  }
  ~FakeProcess() {
    Leave();
    if (reader_.joinable()) reader_.join();
  }
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  bool Ok() const { return ok_; }
  // A process made with `reading` false begins to read.
  void StartReading() {
    if (ok_ && !reader_.joinable()) reader_ = std::thread([this] { ReaderThread(); });
  }
  // The background process's end, for the handler (once).
  std::unique_ptr<BackendChannel> TakeChannel() { return std::move(channel_); }

  bool Send(const void* record, size_t length) { return up_.Write(record, length) == kChannelDone; }
  bool SendKind(uint8_t kind) { return Send(&kind, 1); }
  // The background process has taken and handled the last record sent: its slot is free.
  bool Handled() { return up_.WaitWritable(0) == kChannelDone; }
  bool SendCommand(uint32_t command, uint64_t sessionId, const std::string& address = {},
                   const std::string& passwordHash = {}, const std::string& displayName = {}) {
    SessionControlRecord record;
    record.sessionId = sessionId;
    record.command = command;
    SetFieldText(record.partnerAddress, address);
    SetFieldText(record.passwordHash, passwordHash);
    SetFieldText(record.displayName, displayName);
    return Send(&record, sizeof record);
  }
  // The process goes away (both mailboxes marked closed).
  void Leave() {
    up_.SignalClosed();
    down_.SignalClosed();
  }

  // Waits for a received record that `match` accepts (skipping the others, which stay
  // received); empty after `timeoutMs`.
  std::optional<Received> WaitFor(const std::function<bool(const Received&)>& match, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Received> found;
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Received& r : received_) {
        if (match(r)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Received> WaitForKind(uint8_t kind, int timeoutMs = kWaitMs) {
    return WaitFor([kind](const Received& r) { return !r.empty() && r[0] == kind; }, timeoutMs);
  }
  // A status record about `sessionId` that `match` accepts.
  std::optional<SessionStatusRecord> WaitForStatus(uint64_t sessionId,
                                                   const std::function<bool(const SessionStatusRecord&)>& match,
                                                   int timeoutMs = kWaitMs) {
    const auto r = WaitFor(
        [&](const Received& rec) {
          SessionStatusRecord s;
          return CopyRecord(rec, s) && s.sessionId == sessionId && match(s);
        },
        timeoutMs);
    if (!r) return std::nullopt;
    SessionStatusRecord s;
    CopyRecord(*r, s);
    return s;
  }
  // What arrived, one line per record, for failure messages.
  std::string Describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const Received& r : received_) {
      SessionStatusRecord s;
      if (CopyRecord(r, s)) {
        out += "status state=" + std::to_string(s.state) + " end=" + std::to_string(s.endReason) +
               " show=" + std::to_string(s.show) + " released=" + std::to_string(s.released) + "\n";
      } else {
        out += "kind " + std::to_string(r.empty() ? -1 : r[0]) + "\n";
      }
    }
    return out + (closed_ ? "closed\n" : "");
  }
  size_t CountKind(uint8_t kind) {
    return Count([kind](const Received& r) { return !r.empty() && r[0] == kind; });
  }
  size_t Count(const std::function<bool(const Received&)>& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Received& r : received_) n += match(r) ? 1 : 0;
    return n;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  // Whether the background process closed the channel (seen by the reader).
  bool WaitClosed(int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return closed_; });
  }

 private:
  void ReaderThread() {
    for (;;) {
      if (down_.WaitReadable() != kChannelDone) break;
      const auto slot = down_.Slot();
      Received copy(slot.begin(), slot.begin() + std::min<size_t>(slot.size(), 16384));
      down_.Acknowledge();
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(std::move(copy));
      arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  std::unique_ptr<BackendChannel> channel_;
  ServiceChannel down_;  // background process to this process
  ServiceChannel up_;    // this process to the background process
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Received> received_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace torvix::test
