// "--exit" stops the background process: it connects as a stop request and ends once the
// background process has gone. It uses the channel's real object names, so it never runs
// beside other tests. (The updater's stop of the background process is tested with the
// update, in prefixes of its own.)
#include <sstream>

#include "tests/apps/win/TorvixProcess.h"

namespace torvix {
namespace {

bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (test::ReadFileBytes(path).find(text) != std::string::npos) return true;
    ::Sleep(10);
  }
  return false;
}

TEST(StopRequest, ExitWaitsForTheBackgroundProcessToEnd) {
  test::ScratchDir dir;
  const test::CrashWatch crashes = test::WatchTorvixCrashes();
  const std::string out = dir.File("service.txt");
  auto service = test::ChildProcess::Start(test::TestProgram("ChannelService"), {out});
  ASSERT_TRUE(service);
  ASSERT_TRUE(WaitForText(out, "listen 1"));
  auto mode = test::ChildProcess::Start(test::TorvixExe(), {"--exit"});
  ASSERT_TRUE(mode);
  EXPECT_TRUE(WaitForText(out, "accepted type=8 pid=" + std::to_string(mode->Id()) + " "))
      << test::ReadFileBytes(out);
  // The stand-in does not stop on the request; ending it is what the mode waits for.
  service->Kill();
  EXPECT_EQ(mode->Wait(10000), 0);
  EXPECT_EQ(crashes.Traces(), "");
}

}  // namespace
}  // namespace torvix
