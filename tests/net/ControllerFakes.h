// Recorders and stand-ins for the control-server client's seams, shared by its tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/ControllerSeams.h"

namespace torvix {

// Polls `condition` until it holds or `limit` passes; its last answer.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  // The limit runs on the steady clock, so a change of the system time neither shortens nor
  // stretches the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look after the limit: a condition that came true during the last sleep still counts,
  // and a limit of zero still checks once.
  return condition();
}

// Settings kept in memory. The client reads and writes them through the interface while a test
// works on the same fields from its own thread, so each method takes the mutex for its whole body.
class FakeSettings : public IControllerSettings {
 public:
  Connection ReadConnection() override {
    std::lock_guard<std::mutex> lock(mutex);
    // All four values are copied under one lock, so a test that changes host and port together
    // under the mutex never has the client see half of the change.
    return Connection{host, port, token, proxy};
  }
  void StoreAddressToken(const std::string& value) override {
    std::lock_guard<std::mutex> lock(mutex);
    token = value;
  }
  std::string UnattendedPasswordHash() override {
    std::lock_guard<std::mutex> lock(mutex);
    return unattended;
  }
  bool HasStartFlag(StartFlag flag) override {
    std::lock_guard<std::mutex> lock(mutex);
    return flags.count(flag) != 0;
  }
  void ClearStartFlag(StartFlag flag) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing a flag that is not set does nothing, so repeated clears are harmless.
    flags.erase(flag);
  }
  std::string Token() {
    std::lock_guard<std::mutex> lock(mutex);
    return token;
  }

  // Public like the fields it guards: a test that touches a field while the client runs has to
  // lock it itself, except for the token, which Token() reads under the lock.
  std::mutex mutex;
  std::string host = "control.test";
  std::string port = "8020";
  std::string token;
  ProxySettings proxy;
  std::string unattended;
  std::set<StartFlag> flags;
};

// Starts no process: it notes each request in order and answers with startsSucceed.
class FakeHost : public IControllerHost {
 public:
  bool StartUserProcess(const std::string& arguments) override {
    std::lock_guard<std::mutex> lock(mutex);
    // An empty argument string is noted as "(none)", so that such a start stands out in the list.
    // The request is noted even when the answer is a failure.
    starts.push_back(arguments.empty() ? "(none)" : arguments);
    return startsSucceed;
  }
  bool LaunchUserProcesses(bool withoutUpdateDialog) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The parameter is a negative: false, meaning the dialog is wanted, gives the text "with
    // notice".
    starts.push_back(withoutUpdateDialog ? "user processes" : "user processes with notice");
    return startsSucceed;
  }
  MachineIds ComputeMachineIds() override { return {"HW", "LEGACY"}; }

  std::mutex mutex;
  std::vector<std::string> starts;
  bool startsSucceed = true;
};

// Starts and cleanups go into the same list, so a test can check their order as well as their
// number.
class FakeUpdater : public IUpdateClient {
 public:
  int StartUpdater(bool service, const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex);
    // StartUpdater(true, "/u/new.exe") is noted as "service /u/new.exe", the same call with false
    // as "local /u/new.exe".
    calls.push_back((service ? "service " : "local ") + path);
    return result;
  }
  void Cleanup() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("cleanup");
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  // What StartUpdater answers. Set it to another value to play a failed start; the call is noted
  // either way.
  int result = IUpdateClient::kUpdaterStarted;
};

// Stands in for the session handler: records what it is told.
class RecordingSessions : public IControllerSessions {
 public:
  // Read without the lock, so set `listens` before another thread can call this.
  bool StartListening() override { return listens; }
  // Counted apart from the recorded calls, so the number of dispatches does not disturb a
  // comparison of Calls().
  void Dispatch() override { ++dispatches; }
  void PublishState(const ControllerStatus& status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.push_back(status);
  }
  uint64_t AddIncomingSession(IncomingSession session) override {
    Record("add " + session.displayName + " " + session.relay.host + " " + session.relay.port +
           (session.acceptedUnattended ? " unattended" : ""));
    // Every session gets the same id, so later calls about an added session show 77, and two added
    // sessions cannot be told apart by id.
    return 77;
  }
  void AssignRelay(uint64_t id, const RelayAddress& relay, const RelayToken& token) override {
    // A token is noted by one byte, printed as a number: the token with the bytes 0 to 15 shows as
    // 15. Tokens that must be told apart here have to differ in their last byte.
    Record("relay " + std::to_string(id) + " " + relay.host + " " + relay.port + " " + std::to_string(token[15]));
  }
  void AcceptSession(uint64_t id, bool administrator) override {
    Record("accept " + std::to_string(id) + (administrator ? " admin" : ""));
  }
  void CloseSession(uint64_t id, uint32_t reason) override {
    Record("close " + std::to_string(id) + " " + std::to_string(reason));
  }
  void CloseSessionByToken(const RelayToken& token, uint32_t reason) override {
    Record("close token " + std::to_string(token[15]) + " " + std::to_string(reason));
  }
  void CreateDeviceSession(uint64_t id, const RelayToken&, const RelayToken& deviceToken, const std::string& host,
                           const std::string& port, const std::string& first, const std::string& second) override {
    // Here the device token is noted by its first byte, and the other token is not noted at all.
    Record("device " + std::to_string(id) + " " + std::to_string(deviceToken[0]) + " " + host + " " + port + " " +
           first + " " + second);
  }
  void OnUpdatePending() override { Record("update pending"); }
  void AnswerAlias(uint64_t frontendId, uint32_t result) override {
    Record("alias " + std::to_string(frontendId) + " " + std::to_string(result));
  }

  std::vector<ControllerStatus> Published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }
  ControllerStatus Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before anything is published this gives a default status, which looks the same as a
    // published default one.
    return published_.empty() ? ControllerStatus{} : published_.back();
  }
  bool Saw(uint32_t state, int32_t reason) {
    // Searches the whole history, so a state that has already been replaced is still found.
    // Published() takes the lock and returns a copy; holding mutex_ here as well would lock it
    // twice.
    for (const ControllerStatus& s : Published()) {
      if (s.state == state && s.reason == reason) return true;
    }
    return false;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  bool listens = true;
  std::atomic<int> dispatches{0};

 private:
  // Takes the lock itself, so no caller may hold mutex_ already.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<ControllerStatus> published_;
  std::vector<std::string> calls_;
};

}  // namespace torvix
