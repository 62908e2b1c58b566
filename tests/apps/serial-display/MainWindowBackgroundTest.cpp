// Torvix.exe --app against the real background process: the product's runner as
// tests/fakes/win/MachineStandIn --local_service in the test's own prefix, registered with the
// fake control server. The main window shows the address the server assigned and ends when
// it is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/win/WinText.h"
#include "tests/apps/serial-display/MainWindowDriver.h"
#include "tests/apps/win/StandInMachine.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

TEST(MainWindowWithBackgroundProcess, ShowsTheAssignedAddressAndEndsWhenClosed) {
  const test::TestPkiFiles& pki = test::TestPki();
  ASSERT_TRUE(pki.ready);
  // The test's own prefix trusts the test CA, as the stand-in machines' prefixes do.
  auto trust = test::ChildProcess::Start(test::TestProgram("AddRootCertificate"), {pki.Windows("ca.pem")});
  ASSERT_TRUE(trust);
  ASSERT_EQ(trust->Wait(60000), 0);
  test::SettingsFileGuard settings;
  test::FakeControlServerProcess server({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
  ASSERT_TRUE(server.Started());
  test::StandInMachine machine("main-window", "");
  ASSERT_TRUE(machine.Start(server.Port())) << machine.Log();

  test::MainWindowDriver app{test::MainWindowDriver::RunningBackground{}};
  ASSERT_TRUE(app.Started()) << machine.Log();
  EXPECT_TRUE(app.StatusBecomes(L"Bereit", std::chrono::seconds(30))) << WideToUtf8String(app.Status()) << "\n"
                                                                      << machine.Log();
  // The status and the fields change in one step of the window's thread: wait for both.
  std::wstring address;
  EXPECT_TRUE(app.Eventually(
      [&] {
        address = test::MainWindowDriver::Text(app.Control(test::kOwnAddressFieldId));
        return !address.empty() && address != L"-";
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(address.find_first_not_of(L"0123456789 "), std::wstring::npos) << WideToUtf8String(address);
  app.Shoot("registered-with-background-process");

  // An address the server does not know: the request ends with the reason the server gives.
  app.SetText(test::kAddressFieldId, L"999999999");
  app.Click(app.Control(test::kConnectButtonId));
  EXPECT_TRUE(app.StatusBecomes(L"Sitzungsfehler: Unbekannte Adresse", std::chrono::seconds(30)))
      << WideToUtf8String(app.Status()) << "\n"
      << machine.Log();
  app.Shoot("unknown-address-with-background-process");

  ::PostMessageW(app.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(10000), 0);
  EXPECT_TRUE(app.CrashLines().empty());
  machine.Stop();
}

}  // namespace
}  // namespace torvix
