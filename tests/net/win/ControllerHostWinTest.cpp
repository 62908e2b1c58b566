// Which processes the control-server client starts for the user, and how.
#include "net/win/ControllerHostWin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "net/win/SessionHandler.h"
#include "tests/support/RecordingLauncher.h"

namespace torvix {
namespace {

// "console <arguments>" for a start in the console session (always this program, always the
// user's token), "plain <arguments>" for a plain start; anything else spelled out in full.
std::vector<std::string> Starts(const test::RecordingLauncher& launcher) {
  std::vector<std::string> starts;
  for (const auto& l : launcher.Launches()) {
    if (l.kind == "LaunchInConsoleSession" && !l.elevate && l.program == WideToUtf8String(GetSelfPath())) {
      starts.push_back("console " + l.arguments);
    } else if (l.kind == "LaunchSelf" && !l.elevate) {
      starts.push_back("plain " + l.arguments);
    } else {
      starts.push_back(l.kind + "|" + std::to_string(l.elevate) + "|" + l.program + "|" + l.arguments);
    }
  }
  return starts;
}

TEST(ControllerHostWin, StartsUserProcessesAsTheInteractiveUser) {
  const struct {
    const char* name;
    bool service;
    bool withoutNotice;
    std::vector<std::string> starts;
  } cases[] = {
      {"service", true, false, {"console --update_dialog", "console --tray"}},
      {"service without notice", true, true, {"console --tray"}},
      {"local", false, false, {"plain --app", "plain --tray", "plain --update_dialog"}},
      {"local without notice", false, true, {"plain --app", "plain --tray"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingLauncher launcher;
    ScopedProcessLauncher scoped(launcher);
    ScopedMachineWideChannel channel(c.service);  // as the service entry sets it
    ControllerHostWin host(c.service);
    EXPECT_TRUE(host.LaunchUserProcesses(c.withoutNotice));
    EXPECT_EQ(Starts(launcher), c.starts);
    // The session handler's own call starts the same.
    test::RecordingLauncher direct;
    ScopedProcessLauncher scopedDirect(direct);
    EXPECT_TRUE(LaunchUserProcesses(c.withoutNotice));
    EXPECT_EQ(Starts(direct), c.starts);
    // A single start goes the same way.
    EXPECT_TRUE(host.StartUserProcess("--tray"));
    EXPECT_EQ(Starts(direct).back(), c.service ? "console --tray" : "plain --tray");
  }
}

TEST(ControllerHostWin, OneFailedStartFailsTheWholeButEveryStartIsTried) {
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service ? "service" : "local");
    test::RecordingLauncher failing;
    failing.SetResult(false);
    ScopedProcessLauncher scoped(failing);
    ScopedMachineWideChannel channel(service);
    ControllerHostWin host(service);
    EXPECT_FALSE(host.LaunchUserProcesses(false));
    EXPECT_EQ(failing.Launches().size(), service ? 2u : 3u);
    EXPECT_FALSE(host.StartUserProcess(""));
  }
}

}  // namespace
}  // namespace torvix
