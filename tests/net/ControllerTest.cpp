// The control-server client's threads and state machine, against an in-memory connection
// whose server side the tests script, with scaled timings.
#include "net/Controller.h"
#include "tests/net/ControllerFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace torvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the real Controller with its threads while LoopLink stands in for the network and fakes
// stand in for settings, host, updater and sessions. What the client sends collects in a stream
// that Messages() cuts back into JSON bodies, and what a test writes is framed and handed out by
// Receive. The outcome is read from the statuses and calls that RecordingSessions keeps. Because
// the client works on other threads, tests wait with WaitUntil for a visible effect before they
// check or go on. A Controller has to be stopped and joined before the fakes it uses go away.
ControllerTimings ScaledTimings() {
  ControllerTimings t;
  t.keepAliveAfter = 60ms;
  t.timeoutAfter = 200ms;
  t.connectRetry = 80ms;
  t.updaterGrace = 40ms;
  t.reconnectWait = 40ms;
  // Much shorter than the other periods, so the watchdog runs many times within each and a test
  // that moves the clock by hand soon sees the effect.
  t.watchdogPeriod = 2ms;
  return t;
}

// Polls every millisecond and returns as soon as the condition holds, so the long limit costs time
// only when a test fails. The condition runs on the test's thread and has to do its own locking.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

// Puts the length in front as four bytes, highest first. The 20 bytes of {"type":"keepalive"} get
// 00 00 00 14, and a body of 300 bytes would get 00 00 01 2C.
std::string Frame(const std::string& json) {
  const auto n = static_cast<uint32_t>(json.size());
  std::string framed{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return framed + json;
}

// The connection: each successful Connect opens a new in-memory stream pair.
class LoopLink : public IControlLink {
 public:
  // One connection's bytes in both directions. Streams are kept after they close, so a test can
  // still look at an earlier connection by its index.
  struct Stream {
    std::string fromClient;
    std::string toClient;
    bool closed = false;
  };

  void SetProxy(const ProxySettings& proxy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxies_.push_back(proxy.host + ":" + proxy.port);
  }
  void ClearProxy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxies_.push_back("direct");
  }

  int Connect(const std::string& host, const std::string& port, const SetupLimit&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Noted before any hold or failure, so Attempts() also counts connects that fail, while
    // Connections() counts successful ones.
    attempts_.push_back(Clock::now());
    hosts_.push_back(host + ":" + port);
    if (holdConnect_) {
      connectWaiting_ = true;
      changed_.notify_all();
      // The wait releases the mutex, so the test can see connectWaiting_ and lift the hold. A
      // connect that was held then goes on to its normal result.
      changed_.wait(lock, [this] { return !holdConnect_; });
      connectWaiting_ = false;
    }
    int result = 0;
    // Scripted results are used up one per attempt; once none are left, connects succeed. With
    // {-1, -1} the third attempt is the first to open a stream.
    if (!results_.empty()) {
      result = results_.front();
      results_.pop_front();
    }
    if (result == 0) {
      current_ = std::make_shared<Stream>();
      streams_.push_back(current_);
    }
    changed_.notify_all();
    return result;
  }

  int Send(const uint8_t* data, size_t length) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A held send fails when it is released, although the stream may still be open. This lets a
    // test place a write error at an exact moment.
    if (holdSend_) {
      sendWaiting_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holdSend_; });
      sendWaiting_ = false;
      return -1;
    }
    if (!current_ || current_->closed) return -1;
    current_->fromClient.append(reinterpret_cast<const char*>(data), length);
    changed_.notify_all();
    return 0;
  }

  int Receive(uint8_t* buffer, size_t capacity) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Keeps its own reference, so a Receive that is still waiting stays with its stream even if a
    // new Connect replaces current_.
    std::shared_ptr<Stream> stream = current_;
    if (!stream) return -1;
    receiveWaiting_ = stream->toClient.empty();
    changed_.wait(lock, [&] { return stream->closed || !stream->toClient.empty(); });
    receiveWaiting_ = false;
    // Bytes that arrived before the close are still delivered; the error comes once nothing is
    // left. A message written just ahead of Close() is therefore not lost.
    if (stream->toClient.empty()) return -1;
    // Hands out at most what fits and leaves the rest for the next call, so the client may get a
    // message in pieces.
    const size_t n = std::min(capacity, stream->toClient.size());
    std::copy_n(stream->toClient.data(), n, buffer);
    stream->toClient.erase(0, n);
    return static_cast<int>(n);
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Used by the client and by the tests acting as the server. The stream stays in current_, so
    // later sends fail on it and remaining bytes can still be read.
    if (current_) current_->closed = true;
    changed_.notify_all();
  }

  // ---- the server's side ----
  void ScriptConnectResults(std::initializer_list<int> results) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.assign(results);
  }
  void Write(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_) current_->toClient += bytes;
    changed_.notify_all();
  }
  void WriteMessage(const std::string& json) { Write(Frame(json)); }
  size_t Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
  }
  bool IsClosed(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < streams_.size() && streams_[index]->closed;
  }
  // What the client wrote on connection `index`: "\x01" for the first byte, then each JSON body.
  std::vector<std::string> Messages(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    if (index >= streams_.size()) return out;
    const std::string& bytes = streams_[index]->fromClient;
    size_t at = 0;
    // The first byte stands outside the framing, so it is taken off before the lengths are read. A
    // frame could start with this byte only if its body had 16 MiB or more.
    if (!bytes.empty() && bytes[0] == '\x01') {
      out.push_back("\x01");
      at = 1;
    }
    // Walks from one length to the next. After the first byte, a body of 20 bytes starts at 5 and
    // the next length at 25.
    while (at + 4 <= bytes.size()) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      const uint32_t n = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      // The last message has not fully arrived; it is left out and shows up in a later call.
      if (at + 4 + n > bytes.size()) break;
      out.push_back(bytes.substr(at + 4, n));
      at += 4 + n;
    }
    return out;
  }
  // Compares whole bodies as text, so the order of the JSON fields matters too.
  size_t Count(size_t index, const std::string& json) {
    const auto messages = Messages(index);
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), json));
  }
  std::vector<Clock::time_point> Attempts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  std::vector<std::string> Proxies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return proxies_;
  }
  void HoldConnect(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdConnect_ = hold;
    changed_.notify_all();
  }
  void HoldSend(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdSend_ = hold;
    changed_.notify_all();
  }
  bool ConnectWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectWaiting_;
  }
  bool SendWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sendWaiting_;
  }
  // The client has read everything written to it and waits for more: what it read is handled.
  bool Drained() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both conditions are needed. Just after a write receiveWaiting_ can still be true from the
    // earlier wait, but toClient is then no longer empty; once the bytes are taken, the flag stays
    // false until the client asks for more.
    return receiveWaiting_ && current_ && current_->toClient.empty();
  }

 private:
  // Guards all the fields below. The client's threads and the test share one condition variable,
  // so changes wake every waiter and each checks its own condition again.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> results_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::shared_ptr<Stream> current_;
  std::vector<Clock::time_point> attempts_;
  std::vector<std::string> hosts_;
  std::vector<std::string> proxies_;
  bool holdConnect_ = false;
  bool connectWaiting_ = false;
  bool holdSend_ = false;
  bool sendWaiting_ = false;
  bool receiveWaiting_ = false;
};

// Time that stands still until the test moves it.
class ManualClock {
 public:
  // The returned function points back at this clock, so the clock has to be declared before the
  // Controller that uses it.
  std::function<int64_t()> Function() {
    return [this] { return now_.load(); };
  }
  void Advance(std::chrono::nanoseconds by) { now_ += by.count(); }

 private:
  // Atomic, because the client's threads read the time while the test moves it.
  std::atomic<int64_t> now_{1'000'000'000};
};

// Compared as exact text. There is no address_token field while no token is stored; after the
// first answer it appears right behind the type.
const std::string kRegister = R"({"type":"register","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})";
const std::string kKeepAlive = R"({"type":"keepalive"})";

class ControllerTest : public ::testing::Test {
 protected:
  void StartController(bool service = false) {
    controller = std::make_unique<Controller>(service, Controller::Seams{link, settings, host, updater},
                                              ScaledTimings());
    // The sessions have to be set before Start, since statuses are published from then on. Tests
    // likewise prepare settings and scripted results before calling this helper.
    controller->SetSessions(&sessions);
    controller->Start();
  }
  // Connects and answers the registration.
  void Register(size_t connection = 0) {
    // Two messages are the first byte and the registration. The index counts successful
    // connections, so failed attempts do not shift it. A failed ASSERT here leaves this helper but
    // not the test that called it.
    ASSERT_TRUE(WaitUntil([&] { return link.Messages(connection).size() >= 2; }));
    link.WriteMessage(R"({"type":"register_resp","address_token":"T1","address":"123456789","alias":"hof"})");
    ASSERT_TRUE(WaitUntil([&] { return sessions.Last().state == kControllerRegistered; }));
  }
  void TearDown() override {
    // A test that failed while it held a connect or a send must not hold the client's threads
    // past its end, which would turn its failure into a hang.
    link.HoldConnect(false);
    link.HoldSend(false);
    // Null if the test never started a controller or has already destroyed it. Some tests have
    // joined it before, so a repeated Stop and Join must do no harm.
    if (controller) {
      controller->Stop();
      controller->Join();
    }
  }

  LoopLink link;
  FakeSettings settings;
  FakeHost host;
  FakeUpdater updater;
  RecordingSessions sessions;
  // Declared last and so destroyed first, while the fakes it was given still exist.
  std::unique_ptr<Controller> controller;
};

TEST_F(ControllerTest, RegistersOnEveryConnectionWithPreambleFirst) {
  StartController();
  Register();
  const auto first = link.Messages(0);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], "\x01");
  EXPECT_EQ(first[1], kRegister);
  EXPECT_EQ(settings.Token(), "T1");
  const ControllerStatus registered = sessions.Last();
  EXPECT_EQ(registered.address, "123456789");
  EXPECT_EQ(registered.alias, "hof");
  EXPECT_EQ(registered.reason, 0);
  EXPECT_TRUE(sessions.Saw(kControllerRegistering, 0));

  // Wakes the blocked Receive with an error, which is how the client notices the loss.
  link.Close();  // the server goes away: reconnect at once, with the stored token
  ASSERT_TRUE(WaitUntil([&] { return link.Messages(1).size() >= 2; }));
  EXPECT_EQ(link.Messages(1)[0], "\x01");
  EXPECT_EQ(link.Messages(1)[1],
            R"({"type":"register","address_token":"T1","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})");
  EXPECT_TRUE(sessions.Saw(kControllerDisconnected, -1));
  // Address and alias are cleared while connecting and come back with the answer.
  ASSERT_TRUE(WaitUntil([&] { return sessions.Last().state == kControllerRegistering; }));
  EXPECT_EQ(sessions.Last().address, "");
  Register(1);
  EXPECT_EQ(sessions.Last().address, "123456789");
  const auto attempts = link.Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_LT(attempts[1] - attempts[0], ScaledTimings().connectRetry + 1s);  // no pause after a close
}

// The keep-alive runs on a clock of the test's own, so no round depends on the machine's speed.
TEST_F(ControllerTest, KeepAlive) {
  enum class Server { kSilent, kAnswering, kChatty };
  const ControllerTimings timings = ScaledTimings();
  const auto ticksAfter = [](RecordingSessions& s) {
    // The count is taken when ticksAfter is called, so call it after moving the clock. Two more
    // dispatches are needed because one may already be under way with the old time; the second
    // surely started later.
    const int seen = s.dispatches;
    return [&s, seen] { return s.dispatches >= seen + 2; };  // the watchdog ran with the new time
  };
  for (const Server server : {Server::kSilent, Server::kAnswering, Server::kChatty}) {
    SCOPED_TRACE(static_cast<int>(server));
    LoopLink freshLink;
    RecordingSessions freshSessions;
    ManualClock clock;
    Controller client(false, Controller::Seams{freshLink, settings, host, updater, clock.Function()}, timings);
    client.SetSessions(&freshSessions);
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return freshLink.Messages(0).size() >= 2; }));
    freshLink.WriteMessage(R"({"type":"register_resp","address_token":"T","address":"1"})");
    // The answer has to be handled before the clock moves, or it would be stamped with the later
    // time and shift the limits below.
    ASSERT_TRUE(WaitUntil([&] { return freshLink.Drained(); }));

    // Quiet for less than the keep-alive period: nothing is sent.
    clock.Advance(timings.keepAliveAfter - 1ns);
    ASSERT_TRUE(WaitUntil(ticksAfter(freshSessions)));
    EXPECT_EQ(freshLink.Count(0, kKeepAlive), 0u);
    // Reaches exactly 60 ms of quiet, which shows that the limit itself already counts.
    clock.Advance(1ns);
    ASSERT_TRUE(WaitUntil([&] { return freshLink.Count(0, kKeepAlive) == 1; }));

    switch (server) {
      case Server::kSilent:
        // The time-out runs from the request, not from the last answer: the server has now been
        // quiet for 60 + 200 ms less 1 ns, and the connection still stands.
        clock.Advance(timings.timeoutAfter - 1ns);
        ASSERT_TRUE(WaitUntil(ticksAfter(freshSessions)));
        EXPECT_EQ(freshLink.Connections(), 1u);
        clock.Advance(1ns);
        EXPECT_TRUE(WaitUntil([&] { return freshLink.Connections() == 2; }));
        EXPECT_EQ(freshLink.Count(0, kKeepAlive), 1u);
        EXPECT_TRUE(freshLink.IsClosed(0));
        break;
      case Server::kAnswering:
        // Each answer clears the pending request: a whole time-out later comes the next one.
        for (size_t round = 1; round <= 3; ++round) {
          freshLink.WriteMessage(kKeepAlive);
          ASSERT_TRUE(WaitUntil([&] { return freshLink.Drained(); }));
          // A whole time-out passes in one step. It does not end the connection, because no
          // request is pending, but it exceeds the 60 ms of quiet and so brings the next request.
          clock.Advance(timings.timeoutAfter);
          ASSERT_TRUE(WaitUntil([&] { return freshLink.Count(0, kKeepAlive) == round + 1; }));
        }
        EXPECT_EQ(freshLink.Connections(), 1u);
        break;
      case Server::kChatty:
        // Other traffic keeps the connection, but the request stays pending: no second one.
        for (int round = 0; round < 3; ++round) {
          freshLink.WriteMessage(R"({"type":"news_of_the_day"})");
          ASSERT_TRUE(WaitUntil([&] { return freshLink.Drained(); }));
          // Stays 1 ns short of the time-out counted from the latest message. After three rounds
          // almost 600 ms have passed since the request, so the other traffic must have moved the
          // limit.
          clock.Advance(timings.timeoutAfter - 1ns);
          ASSERT_TRUE(WaitUntil(ticksAfter(freshSessions)));
        }
        EXPECT_EQ(freshLink.Connections(), 1u);
        EXPECT_EQ(freshLink.Count(0, kKeepAlive), 1u);
        break;
    }
    // Within the loop, because the link, sessions and clock of this round are destroyed at its
    // end.
    client.Stop();
    client.Join();
  }
}

TEST_F(ControllerTest, FailedConnectsArePublishedAndRetriedAfterThePause) {
  for (int failure : {-1, -2, -5, -7}) {
    SCOPED_TRACE(failure);
    LoopLink freshLink;
    RecordingSessions freshSessions;
    // Two failures and then success, which gives two pauses to measure.
    freshLink.ScriptConnectResults({failure, failure});
    Controller client(false, Controller::Seams{freshLink, settings, host, updater}, ScaledTimings());
    client.SetSessions(&freshSessions);
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return freshLink.Connections() == 1; }));
    EXPECT_TRUE(freshSessions.Saw(kControllerDisconnected, failure));
    const auto attempts = freshLink.Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    // Only a lower bound: a slow machine can lengthen the pause but not shorten it.
    EXPECT_GE(attempts[1] - attempts[0], ScaledTimings().connectRetry);
    EXPECT_GE(attempts[2] - attempts[1], ScaledTimings().connectRetry);
    ASSERT_TRUE(WaitUntil([&] { return freshSessions.Last().state == kControllerRegistering; }));
    // The reason of the earlier failure must not stay in the status once a connect has worked.
    EXPECT_EQ(freshSessions.Last().reason, 0);
    client.Stop();
    client.Join();
  }
}

TEST_F(ControllerTest, ProxyIsUsedOnlyWithHostAndPort) {
  settings.proxy = ProxySettings{2, "proxy.test", "3128", "u", "p"};
  StartController();
  ASSERT_TRUE(WaitUntil([&] { return link.Connections() == 1; }));
  {
    // The client's threads may be reading the settings at this moment, so the change is made under
    // the fake's own lock.
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.proxy.port.clear();
  }
  controller->Reconnect();  // the settings changed: the next attempt goes direct
  ASSERT_TRUE(WaitUntil([&] { return link.Connections() == 2; }));
  // One entry per attempt: the proxy is decided anew each time, and a host without a port counts
  // as no proxy.
  EXPECT_EQ(link.Proxies(), (std::vector<std::string>{"proxy.test:3128", "direct"}));
}

TEST_F(ControllerTest, HostileFramingIsSurvived) {
  StartController();
  Register();
  const std::string tooLong = "\x01\x00\x00\x01";  // 16 MiB + 1
  const struct {
    std::string bytes;
    bool closeAfter;  // the server ends the connection after writing
    bool reconnects;
  } cases[] = {
      {std::string(4, '\0'), false, false},
      {Frame("{bad"), false, false},
      {Frame(R"({"no_type":1})"), false, false},
      {Frame(R"({"type":17})"), false, false},
      {Frame(R"({"type":"register_resp","address":5,"alias":[]})"), false, false},
      {Frame(R"({"type":"session_init","display_name":"x","session_token":"AAEC","session_server":"r:1"})"), false,
       false},
      {Frame(R"({"type":"session_state","local_session_uuid":"AA","state":"accepted"})"), false, false},
      {Frame(R"({"type":"alias_resp","code":{},"local_uuid":1})"), false, false},
      {Frame(R"({"type":"update_req","version":"9","path":1})"), false, false},
      {std::string("\xFF\xFF\xFF\xFF", 4), false, true},
      {tooLong, false, true},
      {std::string("\x00\x00\x00\x20{\"type\":", 12), true, true},
      {std::string("\x00\x00", 2), true, true},
  };
  // Index of the current connection. Connections() is therefore one higher, and two higher once
  // the client has reconnected.
  size_t connection = 0;
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(connection);
    link.Write(c.bytes);
    // For messages that are cut off: one announces 0x20, that is 32 bytes, but sends 8. Without
    // the close the client would go on waiting for the rest.
    if (c.closeAfter) link.Close();
    if (c.reconnects) {
      ASSERT_TRUE(WaitUntil([&] { return link.Connections() == connection + 2; }));
      ++connection;
      // Registers again, so the next case also starts from a registered client.
      Register(connection);
      continue;
    }
    // The stream is still in step: the next message is read and handled.
    const std::string alias = "m" + std::to_string(++marker);
    // The alias is new in each case (m1, m2 and so on), so an older status cannot satisfy the
    // wait.
    link.WriteMessage(R"({"type":"register_resp","address_token":"T","address":"1","alias":")" + alias + "\"}");
    ASSERT_TRUE(WaitUntil([&] { return sessions.Last().alias == alias; }));
    EXPECT_EQ(link.Connections(), connection + 1);
  }
  // None of these messages may reach the session handler, including those that are valid JSON with
  // a known type but bad fields.
  EXPECT_TRUE(sessions.Calls().empty());
}

TEST_F(ControllerTest, UpdateRequestRunsTheUpdaterThenWaitsAndReconnects) {
  StartController(true);
  Register();
  // The same version the client registers with, so it must be ignored. The single updater call
  // checked below belongs to 3.2.
  link.WriteMessage(R"({"type":"update_req","version":3.1,"path":"https://u.test/old.exe"})");
  link.WriteMessage(R"({"type":"update_req","version":3.2,"path":"https://u.test/Torvix.exe"})");
  ASSERT_TRUE(WaitUntil([&] { return link.Connections() == 2; }));
  EXPECT_EQ(updater.Calls(), (std::vector<std::string>{"service https://u.test/Torvix.exe"}));
  EXPECT_EQ(sessions.Calls(), (std::vector<std::string>{"update pending"}));
  EXPECT_TRUE(link.IsClosed(0));
  // The server takes the new connection before the client has seen it made and said so.
  std::vector<uint32_t> states;
  // Rebuilds the list on each poll and drops repeats, so 0, 1, 1, 2 becomes 0, 1, 2. The result of
  // the wait is not needed, as the comparison below shows any missing state.
  WaitUntil([&] {
    states.clear();
    for (const ControllerStatus& s : sessions.Published()) {
      if (states.empty() || states.back() != s.state) states.push_back(s.state);
    }
    return states.size() >= 6;
  });
  EXPECT_EQ(states, (std::vector<uint32_t>{0, 1, 2, 5, 6, 1}));
}

TEST_F(ControllerTest, FailedSendDoesNotUndoUpdating) {
  StartController();
  Register();
  // Held only after the registration, which would otherwise be the send that gets stuck.
  link.HoldSend(true);
  controller->SendSessionWithdrawn(1);
  ASSERT_TRUE(WaitUntil([&] { return link.SendWaiting(); }, 20s));
  // Arrives while the write is stuck, so reading must not depend on sending.
  link.WriteMessage(R"({"type":"update_req","version":4,"path":"p"})");
  ASSERT_TRUE(WaitUntil([&] { return sessions.Last().state == kControllerUpdating; }, 20s));
  link.HoldSend(false);  // the held write now fails
  ASSERT_TRUE(WaitUntil([&] { return link.Connections() == 2; }, 20s));
  EXPECT_EQ(updater.Calls(), (std::vector<std::string>{"local p"}));
  // The failed write is a consequence of the update and must not be published as a lost
  // connection.
  EXPECT_FALSE(sessions.Saw(kControllerDisconnected, -1));
}

TEST_F(ControllerTest, NothingQueuedForAnotherConnectionIsSent) {
  // The first attempt fails, leaving a pause without a connection in which the first withdrawal is
  // queued.
  link.ScriptConnectResults({-1});
  StartController();
  controller->SendSessionWithdrawn(1);  // while disconnected: dropped
  Register();
  controller->SendSessionWithdrawn(2);
  // The id is sent as base64 of eight bytes, lowest first: 2 is 02 followed by seven zero bytes,
  // which gives "AgAAAAAAAAA=".
  const std::string withdrawn2 = R"({"type":"session_state","local_session_uuid":"AgAAAAAAAAA=","state":"closed","code":"withdrawn"})";
  // Messages keep their order, so a leftover first withdrawal would be in the stream by now and
  // raise the count below to four.
  ASSERT_TRUE(WaitUntil([&] { return link.Count(0, withdrawn2) == 1; }));
  // Preamble, registration and the second withdrawal; keep-alives may come in between.
  EXPECT_EQ(link.Messages(0).size() - link.Count(0, kKeepAlive), 3u);
}

TEST_F(ControllerTest, ReconnectDuringAConnectAttemptIsNotLost) {
  link.HoldConnect(true);
  StartController();
  // Makes sure the request falls in the middle of the attempt and not before or after it.
  ASSERT_TRUE(WaitUntil([&] { return link.ConnectWaiting(); }));
  controller->Reconnect();
  link.HoldConnect(false);
  // The connection that was being made is dropped unused; the next one registers.
  ASSERT_TRUE(WaitUntil([&] { return link.Messages(1).size() >= 2; }));
  // Not even the first byte was written, although the connect itself succeeded.
  EXPECT_TRUE(link.Messages(0).empty());
  EXPECT_TRUE(link.IsClosed(0));
}

TEST_F(ControllerTest, StopEndsEveryThreadPromptly) {
  StartController();
  Register();  // the server now stays silent; the receive thread is blocked reading
  const auto begin = Clock::now();
  controller->Stop();
  controller->Join();
  // A Receive with nothing to read ends only when its stream is closed, so stopping has to close
  // the link and not just set a flag.
  EXPECT_LT(Clock::now() - begin, 1s);
  // Destroying a stopped client must work as well; TearDown then finds no controller.
  controller.reset();
}

TEST_F(ControllerTest, StopsWhenTheLocalChannelCannotListen) {
  sessions.listens = false;
  StartController();
  // Joined without a Stop: the client has to end by itself, or the test would hang here.
  controller->Join();
  EXPECT_EQ(controller->State(), kControllerClosing);
}

TEST_F(ControllerTest, ServerMessagesReachTheSessionHandler) {
  // Sixteen bytes that differ from zero in the last one. The expected calls show this token as 5
  // and the second one as 9.
  const std::string token = EncodeJsonToken(RelayToken{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
  const std::string token2 = EncodeJsonToken(RelayToken{9});
  const std::string id = EncodeJsonId(42);
  const std::string hash(64, 'C');
  std::string lowerHash = hash;
  // A single letter in the other case. The hash must match exactly, so this request is added as an
  // ordinary one.
  lowerHash[0] = 'c';
  auto init = [&](const std::string& password) {
    // An empty password leaves the field out altogether instead of sending an empty string.
    return R"({"type":"session_init","display_name":"Bob","session_token":")" + token +
           R"(","session_server":"relay.test:8021")" + (password.empty() ? "" : ",\"password\":\"" + password + "\"") +
           "}";
  };
  const struct {
    bool service;
    std::string json;
    // The exact calls in order. An unattended session needs both the service and the matching
    // hash. A closed session is found by its token if the message has one, otherwise by its id,
    // and an alias answer without an id causes no call.
    std::vector<std::string> calls;
  } cases[] = {
      {true, init(hash), {"add Bob relay.test 8021 unattended", "accept 77 admin"}},
      {true, init(lowerHash), {"add Bob relay.test 8021"}},
      {false, init(hash), {"add Bob relay.test 8021"}},
      {true, init(""), {"add Bob relay.test 8021"}},
      {false, R"({"type":"session_state","local_session_uuid":")" + id + R"(","session_token":")" + token +
                  R"(","state":"closed","code":"rejected"})",
       {"close token 5 4"}},
      {false, R"({"type":"session_state","local_session_uuid":")" + id + R"(","state":"closed","code":"outdated"})",
       {"close 42 9"}},
      {false, R"({"type":"session_state","local_session_uuid":")" + id + R"(","session_token":")" + token +
                  R"(","state":"sent_request","session_server":"relay.test:8021"})",
       {"relay 42 relay.test 8021 5"}},
      {false, R"({"type":"session_state","local_session_uuid":")" + id + R"(","session_token":")" + token +
                  R"(","session_token2":")" + token2 +
                  R"(","state":"generated_tokens","session_server":"relay.test:8021/join"})",
       {"device 42 9 relay.test 8021 relay.test join"}},
      {false, R"({"type":"session_state","local_session_uuid":")" + id + R"(","state":"accepted"})", {"accept 42"}},
      {false, R"({"type":"alias_resp","code":"already_in_use","local_uuid":")" + id + "\"}", {"alias 42 4"}},
      {false, R"({"type":"alias_resp","code":"registered","alias":"neu","local_uuid":")" + id + "\"}",
       {"alias 42 0"}},
      {false, R"({"type":"alias_resp","code":"unregistered"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    LoopLink freshLink;
    RecordingSessions freshSessions;
    settings.unattended = hash;
    Controller client(c.service, Controller::Seams{freshLink, settings, host, updater}, ScaledTimings());
    client.SetSessions(&freshSessions);
    client.Start();
    ASSERT_TRUE(WaitUntil([&] { return freshLink.Messages(0).size() >= 2; }));
    freshLink.WriteMessage(R"({"type":"register_resp","address":"1","alias":"alt"})");
    freshLink.WriteMessage(c.json);
    // Marks the end. Messages are handled in order, so once "done" is published the case before it
    // has been dealt with, which also makes an empty list of calls meaningful.
    freshLink.WriteMessage(R"({"type":"register_resp","address":"1","alias":"done"})");
    ASSERT_TRUE(WaitUntil([&] { return freshSessions.Last().alias == "done"; }));
    EXPECT_EQ(freshSessions.Calls(), c.calls);
    client.Stop();
    client.Join();
  }
}

TEST_F(ControllerTest, AliasAnswersChangeThePublishedAlias) {
  StartController();
  Register();
  link.WriteMessage(R"({"type":"alias_resp","code":"registered","alias":"neu","local_uuid":"AQAAAAAAAAA="})");
  ASSERT_TRUE(WaitUntil([&] { return sessions.Last().alias == "neu"; }));
  link.WriteMessage(R"({"type":"alias_resp","code":"unregistered","local_uuid":"AQAAAAAAAAA="})");
  ASSERT_TRUE(WaitUntil([&] { return sessions.Last().alias.empty(); }));
  // Removing the alias must leave the address of the registration in place.
  EXPECT_EQ(sessions.Last().address, "123456789");
}

TEST_F(ControllerTest, StartFlags) {
  const struct {
    StartFlag flag;
    bool service;
    bool startsSucceed;
    std::vector<std::string> starts;
    // The flags for a failed update and a new installation are cleared even if the start fails.
    // Those for a finished update and the frontend stay until a start succeeds, so that it can be
    // tried again.
    bool clearedAfter;
  } cases[] = {
      {StartFlag::kJustUpdateFailed, true, false, {"--tray"}, true},
      {StartFlag::kJustUpdateFailed, false, true, {"--app", "--tray"}, true},
      {StartFlag::kJustInstalled, false, false, {"--tray", "(none)", "--install_dialog"}, true},
      {StartFlag::kJustUpdated, true, false, {"user processes with notice"}, false},
      {StartFlag::kJustUpdated, true, true, {"user processes with notice"}, true},
      {StartFlag::kStartFrontend, false, false, {"(none)", "--tray"}, false},
      {StartFlag::kStartFrontend, false, true, {"(none)", "--tray"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    FakeSettings flags;
    // One flag at a time, so the recorded starts can come from this flag alone.
    flags.flags = {c.flag};
    FakeHost starter;
    starter.startsSucceed = c.startsSucceed;
    LoopLink freshLink;
    RecordingSessions freshSessions;
    // The wait after a failed update is the product's own minute: the test looks at it while
    // it lasts, and Stop cuts it short.
    ControllerTimings timings = ScaledTimings();
    // With the scaled 40 ms a connection attempt could begin before the checks below have run.
    timings.reconnectWait = kControllerTimings.reconnectWait;
    Controller client(c.service, Controller::Seams{freshLink, flags, starter, updater}, timings);
    client.SetSessions(&freshSessions);
    client.Start();
    // Checked without waiting, so the flags have to be handled before Start returns.
    EXPECT_EQ(starter.starts, c.starts);
    EXPECT_EQ(flags.HasStartFlag(c.flag), !c.clearedAfter);
    if (c.flag == StartFlag::kJustUpdateFailed) {
      // One minute of waiting before the first connection attempt.
      EXPECT_EQ(freshSessions.Published().back().state, kControllerWaitingToReconnect);
      EXPECT_EQ(freshLink.Attempts().size(), 0u);
    }
    client.Stop();
    client.Join();
  }
}

}  // namespace
}  // namespace torvix
