// The control-server client against the fake control server on 127.0.0.1, over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "net/Controller.h"
#include "net/ControllerLink.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"
#include "tests/net/win/NetFakes.h"
#include "tests/net/ControllerFakes.h"
#include "tests/net/win/FakeControlServerProcess.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// Shortens the client's intervals so that keep-alive, timeout and retry all happen within one
// test. Fields not assigned here, such as connectSetupLimit, keep their defaults, and the stalled
// set-up tests choose that one themselves.
ControllerTimings ScaledTimings() {
  ControllerTimings t;
  t.keepAliveAfter = 300ms;
  t.timeoutAfter = 1000ms;
  t.connectRetry = 200ms;
  t.updaterGrace = 100ms;
  t.reconnectWait = 100ms;
  return t;
}

class ControllerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::TestPkiFiles& pki = test::TestPki();
    ASSERT_TRUE(pki.ready);
    tls = std::make_unique<SSLSocket>(ControlTlsContext(), &socket);
    link = std::make_unique<SocketControlLink>(*tls);
    server = std::make_unique<test::FakeControlServerProcess>(std::vector<std::string>{
        "--proxy-407", "--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
    ASSERT_TRUE(server->Started());
    settings.host = "localhost";
    settings.port = server->Port();
  }
  // Kept out of SetUp because several tests build their own clients instead. The recorder is
  // attached before Start so that the first state changes reach it.
  void StartController() {
    controller = std::make_unique<Controller>(false, Controller::Seams{*link, settings, host, updater}, ScaledTimings());
    controller->SetSessions(&sessions);
    controller->Start();
  }
  // Runs even when SetUp failed or no controller was started, hence the null checks. Stop comes
  // before the server goes away, and Join after it. A test may already have stopped and joined the
  // controller itself, so both calls are repeated then.
  void TearDown() override {
    if (controller) controller->Stop();
    server.reset();
    if (controller) controller->Join();
  }

  // Members are destroyed in reverse order, so the controller goes before the sessions, settings
  // and link it refers to, and the link before the TLS layer and its socket. Keep the controller
  // last.
  std::unique_ptr<test::FakeControlServerProcess> server;
  NetworkSocketWin socket;
  std::unique_ptr<SSLSocket> tls;  // made after the test CA is trusted and TLS is set up
  std::unique_ptr<SocketControlLink> link;
  FakeSettings settings;
  FakeHost host;
  FakeUpdater updater;
  RecordingSessions sessions;
  std::unique_ptr<Controller> controller;
};

// The first registration carries no address_token because the settings start without one. The
// message reaching the server says nothing yet about the client having handled the answer, so the
// registered state is waited for separately.
TEST_F(ControllerServerTest, RegistersWithPreambleFirstAndStoresTheToken) {
  StartController();
  const auto registrations = server->WaitMessages("register", 1);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0],
            R"({"type":"register","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})");
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  EXPECT_EQ(sessions.Last().address, "100000001");
  EXPECT_FALSE(settings.Token().empty());
  const auto record = server->Record(0);
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record[0], "preamble:01");
  EXPECT_EQ(record[1], "message:register");
}

// A port on 127.0.0.1 that nothing listens on.
std::string ClosedPort() {
  // Listening on port "0" lets the system pick a free port, which is free again once the probe
  // closes. If listening fails, port 1 is used instead.
  NetworkSocketWin probe;
  if (probe.Listen(1, "0", kProtocolTcp) != kSocketOk) return "1";
  const std::string port = std::to_string(probe.LocalPort());
  probe.Close();
  return port;
}

// Each row runs its own client until it has published twice, the last time as disconnected with
// the expected reason, and then until a third publication shows that it tried again.
TEST_F(ControllerServerTest, FailedConnectsArePublishedAndRetried) {
  const std::string closed = ClosedPort();
  const test::TestPkiFiles& pki = test::TestPki();
  test::FakeControlServerProcess untrusted({"--cert", pki.Unix("other.pem"), "--key", pki.Unix("other.key")});
  ASSERT_TRUE(untrusted.Started());
  // The proxy rows keep the port of the working server, so a failure there has to come from the
  // proxy. The first two rows use no proxy and change only the port.
  const struct {
    const char* name;
    std::string port;
    ProxySettings proxy;
    int32_t reason;
  } cases[] = {
      {"refused", closed, {}, kSocketConnectionError},
      {"certificate of an unknown authority", untrusted.Port(), {}, kSocketTlsError},
      {"proxy down", settings.port, {2, "127.0.0.1", closed, "", ""}, kSocketProxyError},
      {"proxy wants credentials", settings.port, {2, "127.0.0.1", server->Proxy407Port(), "", ""},
       kSocketProxyAuthRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSettings failing;
    failing.host = "localhost";
    failing.port = c.port;
    failing.proxy = c.proxy;
    RecordingSessions published;
    // Declared from the bottom layer up, so that the client is destroyed before everything it
    // refers to.
    NetworkSocketWin plain;
    SSLSocket secure(ControlTlsContext(), &plain);
    SocketControlLink secureLink{secure};
    Controller client(false, Controller::Seams{secureLink, failing, host, updater}, ScaledTimings());
    client.SetSessions(&published);
    // Taken before Start, so the measured time covers the first attempt as well as the pause. A
    // slow machine can only lengthen it, which keeps the 200 ms lower bound below valid.
    const auto begin = std::chrono::steady_clock::now();
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return published.Published().size() >= 2; }));
    EXPECT_EQ(published.Last().state, kControllerDisconnected);
    EXPECT_EQ(published.Last().reason, c.reason);
    // Still failing after the pause: published again, not given up.
    ASSERT_TRUE(WaitFor([&] { return published.Published().size() >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, ScaledTimings().connectRetry);
    EXPECT_EQ(published.Last().reason, c.reason);
    client.Stop();
    client.Join();
  }
}

TEST_F(ControllerServerTest, ReconnectsAtOnceAfterTheServerClosesAndRegistersWithTheToken) {
  StartController();
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  // Copied before the connection is closed, because the second registration has to repeat exactly
  // this value.
  const std::string token = settings.Token();
  rapidjson::Document answer;
  ASSERT_TRUE(server->Request(R"({"cmd":"close","client":0})", answer));
  // The count covers all connections so far: 2 means the original registration and the one after
  // the close, and index 1 is the new one.
  const auto registrations = server->WaitMessages("register", 2);
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[1], R"({"type":"register","address_token":")" + token +
                                  R"(","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})");
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  EXPECT_EQ(sessions.Last().address, "100000001");  // the same address for the same token
  EXPECT_EQ(server->Record(1).at(0), "preamble:01");
  // The last state is registered again by now, so the disconnect has to be looked up among the
  // earlier ones.
  EXPECT_TRUE(sessions.Saw(kControllerDisconnected, kSocketConnectionError));
}

// With keep-alives due after 300 ms, three of them take about a second, and the connection count
// must still be 1. Once answers are withheld, the 1000 ms timeout has to bring a second
// registration.
TEST_F(ControllerServerTest, UnansweredKeepAliveEndsTheConnectionAnsweredOneKeepsIt) {
  StartController();
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  // Answered: several keep-alives on one connection.
  ASSERT_EQ(server->WaitMessages("keepalive", 3).size(), 3u);
  EXPECT_EQ(server->Connections(), 1);
  rapidjson::Document answer;
  ASSERT_TRUE(server->Request(R"({"cmd":"set","keepalive":"withhold"})", answer));
  // Withheld: the pending one times out, the client comes back.
  ASSERT_EQ(server->WaitMessages("register", 2).size(), 2u);
  // The record of the first connection must end with its closing, which shows that the client
  // dropped it and did not just open another beside it.
  const auto first = server->Record(0);
  EXPECT_EQ(first.back(), "closed");
}

// Each row sends one bad frame. Where the client must stay connected, a valid register_resp with a
// new alias follows, and seeing that alias proves that the same client read past the bad frame.
// Otherwise a new registration is awaited.
TEST_F(ControllerServerTest, HostileFramesAreSurvived) {
  StartController();
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  // Read as a four-byte big-endian length and a body, the second row announces 4 bytes and
  // delivers them, though they are not valid JSON. The last row announces 0x20, or 32, bytes, but
  // only 8 follow before the connection is dropped.
  const struct {
    const char* request;
    bool reconnects;
  } cases[] = {
      {R"({"cmd":"raw","hex":"00000000"})", false},
      {R"({"cmd":"raw","hex":"000000047b6e6f7b"})", false},                 // "{no{"
      {R"({"cmd":"send","json":{"no_type":1}})", false},
      {R"({"cmd":"send","json":{"type":["x"]}})", false},
      {R"({"cmd":"send","json":{"type":"session_init","display_name":1,"session_token":"AAEC","session_server":"r:1"}})", false},
      {R"({"cmd":"send","json":{"type":"session_state","session_token":"AAEC","state":"closed"}})", false},
      {R"({"cmd":"raw","hex":"ffffffff"})", true},
      {R"({"cmd":"drop","hex":"000000207b2274797065223a"})", true},
  };
  // Starts at 1 for the registration made by StartController. The two reconnecting rows raise it
  // to 3, which must equal the number of connections at the end, so an unexpected reconnect in
  // another row is noticed too.
  int registrations = 1;
  int marker = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    rapidjson::Document answer;
    ASSERT_TRUE(server->Request(c.request, answer));
    if (c.reconnects) {
      ++registrations;
      ASSERT_EQ(server->WaitMessages("register", registrations).size(), static_cast<size_t>(registrations));
      ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
      continue;
    }
    // A fresh alias for each row, m1 to m6, so that the wait cannot be satisfied by the answer to
    // an earlier row.
    const std::string alias = "m" + std::to_string(++marker);
    ASSERT_TRUE(server->Request(R"({"cmd":"send","json":{"type":"register_resp","address":"1","alias":")" + alias +
                                    R"("}})",
                                answer));
    ASSERT_TRUE(WaitFor([&] { return sessions.Last().alias == alias; }));
  }
  // Neither the session_init with a numeric display_name nor the session_state may have led to a
  // session call.
  EXPECT_TRUE(sessions.Calls().empty());
  EXPECT_EQ(server->Connections(), registrations);
}

// Waiting for the second registration first means that the whole update sequence is over, so the
// checks after it need no waits of their own. The shortened updaterGrace and reconnectWait keep
// this well inside the 10 s that WaitMessages allows.
TEST_F(ControllerServerTest, UpdateRequestStartsTheUpdaterThenReconnects) {
  StartController();
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  rapidjson::Document answer;
  ASSERT_TRUE(server->Request(R"({"cmd":"send","json":{"type":"update_req","version":3.2,"path":"https://u.test/T.exe"}})",
                              answer));
  ASSERT_EQ(server->WaitMessages("register", 2).size(), 2u);
  EXPECT_EQ(updater.Calls(), (std::vector<std::string>{"local https://u.test/T.exe"}));
  EXPECT_TRUE(sessions.Saw(kControllerUpdating, 0));
  EXPECT_TRUE(sessions.Saw(kControllerWaitingToReconnect, 0));
  EXPECT_EQ(server->Record(0).back(), "closed");
}

// Set-ups that stall at each step: where the client is pointed, and how the test puts it
// right again. Made with the fixture's server.
struct SetupStall {
  const char* name;
  std::function<void(FakeSettings&)> stall;
  // Called under the settings' mutex while the client is running, or without it once the client
  // has been joined.
  std::function<void(FakeSettings&)> restore;
  int32_t reason;  // published when the deadline passes
};

class StalledSetupTest : public ControllerServerTest {
 protected:
  void SetUp() override {
    ControllerServerTest::SetUp();
    for (const test::PythonFake* fake : {&fullBacklog, &socksSilent, &socksOk, &httpSilent, &httpNoLineEnd, &httpOk}) {
      ASSERT_TRUE(fake->Running());
    }
  }

  // The returned functions refer to the fixture and its fakes, so they must not outlive the test.
  // Within a proxy row, stall and restore differ only in the fake whose port is used.
  std::vector<SetupStall> Stalls() {
    const auto proxy = [](const char* url, const test::PythonFake& fake) {
      return [url, &fake](FakeSettings& s) { s.proxy = {2, url, fake.Port(), "", ""}; };
    };
    return {
        {"SOCKS5 proxy silent after the greeting", proxy("socks5://127.0.0.1", socksSilent),
         proxy("socks5://127.0.0.1", socksOk), kSocketProxyError},
        {"HTTP proxy silent after the request", proxy("127.0.0.1", httpSilent), proxy("127.0.0.1", httpOk),
         kSocketProxyError},
        {"HTTP status line without its end", proxy("127.0.0.1", httpNoLineEnd), proxy("127.0.0.1", httpOk),
         kSocketProxyError},
        {"server never answers the TLS hello", [this](FakeSettings&) { SetHandshake("silent"); },
         [this](FakeSettings&) { SetHandshake("answer"); }, kSocketTlsError},
        {"connect never answered", [this](FakeSettings& s) { s.port = fullBacklog.Port(); },
         [this](FakeSettings& s) { s.port = server->Port(); }, kSocketConnectionError},
    };
  }
  // Switches the shared server, not one connection, so a row that sets "silent" has to set
  // "answer" again before another client needs the server.
  void SetHandshake(const char* mode) {
    rapidjson::Document answer;
    ASSERT_TRUE(server->Request(std::string(R"({"cmd":"set","handshake":")") + mode + "\"}", answer));
  }

  // Stands in for the server itself, not for a proxy: the last row points the client's port at it.
  test::PythonFake fullBacklog{"full_backlog.py", {}};
  test::PythonFake socksSilent{"proxy.py", {"--kind", "socks5", "--script", "silent"}};
  test::PythonFake socksOk{"proxy.py", {"--kind", "socks5", "--script", "ok"}};
  test::PythonFake httpSilent{"proxy.py", {"--kind", "http", "--script", "silent"}};
  test::PythonFake httpNoLineEnd{"proxy.py", {"--kind", "http", "--script", "no-crlf"}};
  test::PythonFake httpOk{"proxy.py", {"--kind", "http", "--script", "ok"}};
};

// Each client meets a stall, has to give up once 600 ms have passed, and gets its set-up repaired
// during the 300 ms pause, so that the same client then registers without being restarted.
TEST_F(StalledSetupTest, FailsWhenTheDeadlinePassesIsPublishedAndRetried) {
  ControllerTimings timings = ScaledTimings();
  timings.connectSetupLimit = 600ms;
  timings.connectRetry = 300ms;
  for (const SetupStall& c : Stalls()) {
    SCOPED_TRACE(c.name);
    FakeSettings stalled;
    stalled.host = "localhost";
    stalled.port = server->Port();
    c.stall(stalled);
    RecordingSessions published;
    NetworkSocketWin plain;
    SSLSocket secure(ControlTlsContext(), &plain);
    SocketControlLink secureLink{secure};
    Controller client(false, Controller::Seams{secureLink, stalled, host, updater}, timings);
    client.SetSessions(&published);
    const auto begin = std::chrono::steady_clock::now();
    client.Start();
    // The reason stays 0 while the attempt is pending, so the first other value marks the moment
    // the deadline took effect.
    ASSERT_TRUE(WaitFor([&] { return published.Last().reason != 0; }));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(published.Last().state, kControllerDisconnected);
    EXPECT_EQ(published.Last().reason, c.reason);
    EXPECT_GE(took, timings.connectSetupLimit);
    // Every stall holds until the client closes, so a set-up that ignored its deadline would
    // never be published; the bound leaves a machine whose Wine processes all start at once
    // room (4.8 s was seen) and stays below the wait's own 10 s.
    EXPECT_LT(took, timings.connectSetupLimit + 8000ms);
    {
      // The client's threads are running and may read these settings. The lock is released before
      // the wait below, which depends on the client getting on.
      std::lock_guard<std::mutex> lock(stalled.mutex);
      c.restore(stalled);
    }
    // The next attempt, after the pause, gets through and registers.
    ASSERT_TRUE(WaitFor([&] { return published.Last().state == kControllerRegistered; }));
    EXPECT_EQ(published.Last().reason, 0);
    client.Stop();
    client.Join();
  }
}

TEST_F(StalledSetupTest, StopDuringTheWaitEndsEveryThreadWithinASecond) {
  ControllerTimings timings = ScaledTimings();
  // With the 600 ms limit of the test above, the deadline would pass about 300 ms after Stop and
  // hide a Stop that does not interrupt the wait. The unscaled limit leaves that to Stop.
  timings.connectSetupLimit = kControllerTimings.connectSetupLimit;
  for (const SetupStall& c : Stalls()) {
    SCOPED_TRACE(c.name);
    FakeSettings stalled;
    stalled.host = "localhost";
    stalled.port = server->Port();
    c.stall(stalled);
    // The count keeps growing while the server lives, so only an increase over this value shows
    // that the new client is being held.
    const int heldBefore = server->Held();
    RecordingSessions published;
    NetworkSocketWin plain;
    SSLSocket secure(ControlTlsContext(), &plain);
    SocketControlLink secureLink{secure};
    Controller client(false, Controller::Seams{secureLink, stalled, host, updater}, timings);
    client.SetSessions(&published);
    client.Start();
    // Only the silent handshake row has this reason. Waiting for the held connection ensures that
    // the client is already past connecting and stopped in the TLS handshake.
    if (c.reason == kSocketTlsError) {
      ASSERT_TRUE(WaitFor([&] { return server->Held() > heldBefore; }));
    }
    std::this_thread::sleep_for(300ms);  // well inside the wait
    EXPECT_EQ(published.Last().reason, 0) << "still waiting";
    const auto begin = std::chrono::steady_clock::now();
    client.Stop();
    client.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    // No lock is needed after Join. The handshake row relies on this call to make the server
    // answer again.
    c.restore(stalled);
  }
}

// Unlike the stalled set-ups, this stops a client that is already registered and has an idle
// connection. TearDown later calls Stop and Join a second time.
TEST_F(ControllerServerTest, StopEndsEveryThreadWhileTheServerIsSilent) {
  StartController();
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  const auto begin = std::chrono::steady_clock::now();
  controller->Stop();
  controller->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

}  // namespace
}  // namespace torvix
