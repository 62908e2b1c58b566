// Which processes the control-server client starts for the user, and how.
#include "net/win/ControllerHostWin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

class RecordingLauncher final : public IProcessLauncher {
 public:
  bool LaunchSelf(bool elevate, const std::string& arguments) override {
    starts.push_back(std::string(elevate ? "elevated " : "plain ") + "[" + arguments + "]");
    return succeeds;
  }
  void RunSelfAndWait(const std::string& arguments) override { starts.push_back("wait [" + arguments + "]"); }
  bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) override {
    starts.push_back(std::string(ownToken ? "console own " : "console user ") +
                     (program == GetSelfPath() ? "self" : WideToUtf8String(program)) + " [" + arguments + "]");
    return succeeds;
  }
  bool StartSessionProcessAsSystem() override {
    starts.push_back("system");
    return succeeds;
  }
  std::vector<std::string> starts;
  bool succeeds = true;
};

TEST(ControllerHostWin, StartsUserProcessesAsTheInteractiveUser) {
  const struct {
    const char* name;
    bool service;
    bool withoutNotice;
    std::vector<std::string> starts;
  } cases[] = {
      {"service", true, false, {"console user self [--update_dialog]", "console user self [--tray]"}},
      {"service without notice", true, true, {"console user self [--tray]"}},
      {"local", false, false, {"plain [--app]", "plain [--tray]", "plain [--update_dialog]"}},
      {"local without notice", false, true, {"plain [--app]", "plain [--tray]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLauncher launcher;
    ScopedProcessLauncher scoped(launcher);
    const bool before = machineWideChannel.exchange(c.service);  // as the service entry sets it
    ControllerHostWin host(c.service);
    EXPECT_TRUE(host.LaunchUserProcesses(c.withoutNotice));
    EXPECT_TRUE(host.StartUserProcess("--tray"));
    machineWideChannel = before;
    std::vector<std::string> starts = c.starts;
    starts.push_back(c.service ? "console user self [--tray]" : "plain [--tray]");
    EXPECT_EQ(launcher.starts, starts);
  }
  // One failed start fails the whole, but every start is still tried.
  RecordingLauncher failing;
  failing.succeeds = false;
  ScopedProcessLauncher scoped(failing);
  ControllerHostWin local(false);
  EXPECT_FALSE(local.LaunchUserProcesses(false));
  EXPECT_EQ(failing.starts.size(), 3u);
  EXPECT_FALSE(local.StartUserProcess(""));
  EXPECT_EQ(failing.starts.back(), "plain []");
}

}  // namespace
}  // namespace torvix
