// The maintenance modes that stop the background process: they connect as a stop request
// and end once the background process has gone. They use the channel's real object names,
// so they never run beside other tests.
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

TEST(StopRequest, ModesWaitForTheBackgroundProcessToEnd) {
  const std::vector<std::vector<std::string>> modes = {
      {"--exit"},
      {"--updating_service", "update.exe", "Torvix.exe", "x"},
      {"--updating_portable", "update.exe", "Torvix.exe", "x"},
  };
  for (const auto& args : modes) {
    SCOPED_TRACE(args[0]);
    test::ScratchDir dir;
    const test::CrashWatch crashes = test::WatchTorvixCrashes();
    const std::string out = dir.File("service.txt");
    auto service = test::ChildProcess::Start(test::TestProgram("ChannelService"), {out});
    ASSERT_TRUE(service);
    ASSERT_TRUE(WaitForText(out, "listen 1"));
    auto mode = test::ChildProcess::Start(test::TorvixExe(), args);
    ASSERT_TRUE(mode);
    EXPECT_TRUE(WaitForText(out, "accepted type=8 pid=" + std::to_string(mode->Id()) + " "))
        << test::ReadFileBytes(out);
    // The stand-in does not stop on the request; ending it is what the mode waits for.
    service->Kill();
    EXPECT_EQ(mode->Wait(10000), 0);
    EXPECT_EQ(crashes.Traces(), "");
  }
}

}  // namespace
}  // namespace torvix
