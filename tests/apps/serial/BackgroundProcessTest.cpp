// The real background process: the product's runner code in a stand-in program on a machine
// of its own registers with the fake control server, tells its main window the address, keeps
// the token in the machine's settings.conf and registers with it after a restart; Torvix.exe
// itself runs the same code as "--local_service" and ends on a stop request.
#include <gtest/gtest.h>

#include "tests/apps/win/StandInMachine.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

TEST(BackgroundProcess, RegistersAndKeepsItsAddressAcrossRestarts) {
  const test::TestPkiFiles& pki = test::TestPki();
  ASSERT_TRUE(pki.ready);
  test::FakeControlServerProcess server({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
  ASSERT_TRUE(server.Started());
  test::StandInMachine machine("solo", "solo");
  machine.Set("TORVIX_STANDIN_APP", "publish");

  ASSERT_TRUE(machine.Start(server.Port())) << machine.Log();
  const auto first = server.WaitMessages("register", 1, 30);
  ASSERT_EQ(first.size(), 1u) << machine.Log();
  EXPECT_EQ(first[0].find(R"({"type":"register","hardware_id":")"), 0u) << first[0];
  EXPECT_EQ(server.Record(0).at(0), "preamble:01");
  ASSERT_TRUE(machine.WaitLine("app", "state 2 0 ")) << machine.Log();
  const std::string address = machine.FindLine("app", "state 2 0 ").substr(10);
  EXPECT_FALSE(address.empty());
  machine.Stop();

  // The token came back from the file: the same address again.
  ASSERT_TRUE(machine.Start(server.Port())) << machine.Log();
  const auto both = server.WaitMessages("register", 2, 30);
  ASSERT_EQ(both.size(), 2u) << machine.Log();
  EXPECT_NE(both[1].find(R"("address_token":")"), std::string::npos) << both[1];
  ASSERT_TRUE(machine.WaitLine("app", "state 2 0 ", std::chrono::seconds(30), 2)) << machine.Log();
  for (const std::string& line : machine.Lines("app")) {
    if (line.rfind("state 2 0 ", 0) == 0) {
      EXPECT_EQ(line.substr(10), address);
    }
  }
  machine.Stop();
}

// The product's entry: the client runs (its failure to reach the server on the fixed port
// reaches the main window), the local channel listens, and "--exit" ends the process.
TEST(BackgroundProcess, TorvixLocalServiceRunsTheClientUntilAStopRequest) {
  test::SettingsFileGuard guard;
  ASSERT_TRUE(guard.Found());
  ASSERT_TRUE(test::ControlPortFree());
  ASSERT_TRUE(test::PointSettingsAt("127.0.0.1"));  // nothing listens on its port 8020 here
  const test::CrashWatch crashes = test::WatchTorvixCrashes();
  test::ScratchDir dir;
  auto background = test::ChildProcess::Start(test::TorvixExe(), {"--local_service"});
  ASSERT_TRUE(background);
  const test::PublishingMainWindow app(dir.Path());
  ASSERT_TRUE(app.Started());
  EXPECT_TRUE(app.WaitFor("state 0 -")) << app.Lines();

  auto exit = test::ChildProcess::Start(test::TorvixExe(), {"--exit"});
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->Wait(10000), 0);
  EXPECT_EQ(background->Wait(10000), 0);
  EXPECT_EQ(app.Wait(10000), 0);
  EXPECT_NE(app.Lines().find("closed"), std::string::npos) << app.Lines();
  EXPECT_EQ(crashes.Traces(), "");
}

}  // namespace
}  // namespace torvix
