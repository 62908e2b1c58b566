// The control-server client against the fake control server on 127.0.0.1, over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "net/Controller.h"
#include "net/ControllerLink.h"
#include "net/win/NetworkSocketWin.h"
#include "tests/net/ControllerFakes.h"
#include "tests/net/win/FakeControlServerProcess.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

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
    server = std::make_unique<test::FakeControlServerProcess>();
    ASSERT_TRUE(server->Started());
    settings.host = "127.0.0.1";
    settings.port = server->Port();
  }
  void StartController() {
    controller = std::make_unique<Controller>(false, Controller::Seams{link, settings, host, updater}, ScaledTimings());
    controller->SetSessions(&sessions);
    controller->Start();
  }
  void TearDown() override {
    if (controller) controller->Stop();
    server.reset();  // a plain socket's blocked read ends when the peer goes away
    if (controller) controller->Join();
  }

  std::unique_ptr<test::FakeControlServerProcess> server;
  NetworkSocketWin socket;
  SocketControlLink link{socket};
  FakeSettings settings;
  FakeHost host;
  FakeUpdater updater;
  RecordingSessions sessions;
  std::unique_ptr<Controller> controller;
};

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

}  // namespace
}  // namespace torvix
