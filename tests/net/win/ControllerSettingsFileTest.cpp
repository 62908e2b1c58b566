// The control-server client on this machine's real "settings.conf" (the per-user file of the
// test prefix), pointed at the fake control server on 127.0.0.1: the registration token it
// receives is saved there and sent again on the next connection.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/ConfigFiles.h"
#include "net/Controller.h"
#include "net/ControllerLink.h"
#include "net/ControllerSettings.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/SSLSocket.h"
#include "net/win/TlsContexts.h"
#include "tests/net/ControllerFakes.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/NetFakes.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// Loads through a separate GlobalConfig, so the result is what was saved and not what the
// controller's own config holds in memory. The text for a failed load is not empty, so it shows up
// when compared with the token in the register message.
std::string StoredToken() {
  GlobalConfig file(false);
  std::lock_guard<std::mutex> lock(file.mutex);
  return file.Load() ? file.addressToken : std::string("(unreadable)");
}

TEST(ControllerSettingsFile, TokenLandsInSettingsAndIsSentOnReconnect) {
  const test::TestPkiFiles& pki = test::TestPki();
  ASSERT_TRUE(pki.ready);
  test::FakeControlServerProcess server({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
  ASSERT_TRUE(server.Started());
  // Created before PointSettingsAt changes the file, and destroyed only after the controller,
  // which is declared later.
  test::SettingsFileGuard guard;
  ASSERT_TRUE(guard.Found());
  ASSERT_TRUE(test::PointSettingsAt("127.0.0.1", true));

  NetworkSocketWin socket;
  SSLSocket tls(ControlTlsContext(), &socket);
  SocketControlLink link(tls);
  GlobalConfig config(false);
  // The port is passed in separately because the fake server gets a different one on each run,
  // while the host comes from the settings file.
  ControllerSettings settings(config, server.Port());
  FakeHost host;
  FakeUpdater updater;
  RecordingSessions sessions;
  ControllerTimings timings;
  // Only the retry pause is shortened; the other timings stay at their defaults.
  timings.connectRetry = 200ms;
  Controller controller(false, Controller::Seams{link, settings, host, updater}, timings);
  controller.SetSessions(&sessions);
  controller.Start();

  const auto first = server.WaitMessages("register", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], R"({"type":"register","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})");
  EXPECT_EQ(server.Record(0).at(0), "preamble:01");
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  const std::string address = sessions.Last().address;
  EXPECT_FALSE(address.empty());
  // Read without waiting, so the token must already be in the file when the registered state is
  // published.
  const std::string token = StoredToken();
  EXPECT_FALSE(token.empty());

  rapidjson::Document answer;
  ASSERT_TRUE(server.Request(R"({"cmd":"close","client":0})", answer));
  const auto again = server.WaitMessages("register", 2);
  ASSERT_EQ(again.size(), 2u);
  // Built from the token in the file, which ties what was saved to what is sent.
  EXPECT_EQ(again[1], R"({"type":"register","address_token":")" + token +
                          R"(","hardware_id":"HW","version":"3.1","legacy_hardware_id":"LEGACY"})");
  ASSERT_TRUE(WaitFor([&] { return sessions.Last().state == kControllerRegistered; }));
  EXPECT_EQ(sessions.Last().address, address);
  EXPECT_EQ(StoredToken(), token);
  {
    // Saving the token kept the server key it was pointed at.
    GlobalConfig file(false);
    std::lock_guard<std::mutex> lock(file.mutex);
    ASSERT_TRUE(file.Load());
    EXPECT_EQ(file.ExtraValue(kControlServerKey), "127.0.0.1");
  }
  // The threads have to end before the locals they use are destroyed.
  controller.Stop();
  controller.Join();
}

}  // namespace
}  // namespace torvix
