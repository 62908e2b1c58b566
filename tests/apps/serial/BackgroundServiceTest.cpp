// Torvix.exe as a Windows service: it runs the client with the machine-wide settings and the
// machine-wide local channel, and a STOP from the service manager ends it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/apps/win/StandInMachine.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

DWORD WaitForState(SC_HANDLE service, DWORD wanted) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 400; ++i) {
    if (!::QueryServiceStatus(service, &status)) return 0;
    if (status.dwCurrentState == wanted) break;
    ::Sleep(50);
  }
  return status.dwCurrentState;
}

TEST(BackgroundService, RunsTheClientMachineWideUntilTheServiceManagerStopsIt) {
  test::SettingsFileGuard guard(true);
  ASSERT_TRUE(guard.Found());
  ASSERT_TRUE(test::ControlPortFree());
  ASSERT_TRUE(test::PointSettingsAt("127.0.0.1", false, true));  // nothing listens on its port 8020 here
  const test::CrashWatch crashes = test::WatchTorvixCrashes();
  // A name of its own, so that no other start of the program takes the test's service for an
  // installed one.
  const std::wstring name = L"TorvixRunnerTest" + std::to_wstring(std::random_device{}());
  ASSERT_TRUE(InstallService(name.c_str(), Utf8ToWideString(test::TorvixExe()), "--service", true, false));
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  ASSERT_TRUE(service);
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));

  // A main window finds the service's machine-wide channel and hears the connection state.
  test::ScratchDir dir;
  const test::PublishingMainWindow app(dir.Path());
  ASSERT_TRUE(app.Started());
  EXPECT_TRUE(app.WaitFor("state 0 -")) << app.Lines();

  SERVICE_STATUS status{};
  EXPECT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(app.Wait(10000), 0);
  EXPECT_NE(app.Lines().find("closed"), std::string::npos) << app.Lines();
  EXPECT_TRUE(::DeleteService(service.Get()));
  EXPECT_EQ(crashes.Traces(), "");
}

}  // namespace
}  // namespace torvix
