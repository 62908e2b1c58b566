// Torvix.exe started as a real process: the start sequence and the choice of role.
#include "tests/apps/win/TorvixProcess.h"

#include <regex>

namespace torvix {
namespace {

using test::ChildrenOf;
using test::LinesOf;
using test::TorvixExe;

TEST(Entry, DebugEndsAtOnceWithoutLogging) {
  const size_t mark = test::LogMark();
  auto child = test::ChildProcess::Start(TorvixExe(), {"--debug"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(20000), 0);
  EXPECT_TRUE(LinesOf(child->Id(), mark).empty());
}

TEST(Entry, ServiceModeOutsideTheServiceManagerEndsWithTheDispatcherError) {
  auto child = test::ChildProcess::Start(TorvixExe(), {"--service"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(20000), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// The default start (no argument, or one it does not know) launches a local background
// process when no service runs. It then waits for that process's mutex for up to 8 s.
TEST(Entry, UnknownArgumentAndNoArgumentRunTheDefaultStart) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-such-role"}, std::vector<std::string>{}}) {
    const test::CrashWatch crashes = test::WatchTorvixCrashes();
    const size_t logBefore = test::ReadFileBytes(test::UserLogPath()).size();
    auto child = test::ChildProcess::Start(TorvixExe(), args);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(30000), 0);
    const std::string added = test::ReadFileBytes(test::UserLogPath()).substr(logBefore);
    EXPECT_TRUE(std::regex_search(added, std::regex(R"(Info \S+ \S+ LocalService Main \d+ Service started)")))
        << "the default start launched the local background process";
    for (DWORD pid : ChildrenOf(child->Id())) {  // a background process that still runs
      UniqueHandle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (p) {
        ::TerminateProcess(p.Get(), 1);
        ::WaitForSingleObject(p.Get(), 5000);
      }
    }
    EXPECT_EQ(crashes.Traces(), "");
  }
}

}  // namespace
}  // namespace torvix
