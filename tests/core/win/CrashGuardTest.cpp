// The crash guard end to end: a helper whose guarded worker thread fails must leave one
// dump named after itself, one Critical log line with the worker's tag, start exactly one
// "--crash_report" copy (recorded by its launcher) unless it is a report role, and exit 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/win/AppFolders.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/CrashWatch.h"

namespace torvix {
namespace {

// The folder must end in a backslash, because the pattern is appended to it directly. The hyphens
// around the process id keep id 12 from matching a name that holds 112. The result has bare file
// names, and is empty when nothing matches.
std::vector<std::string> DumpsOf(const std::string& folder, uint32_t pid) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = Utf8ToWideString(folder + "*-" + std::to_string(pid) + "-*.dmp");
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(WideToUtf8String(data.cFileName));
  while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

// Takes six digits without separators: "013005" gives 1 * 3600 + 30 * 60 + 5 = 5405.
int SecondsOfDay(const std::string& hhmmss) {
  return std::stoi(hhmmss.substr(0, 2)) * 3600 + std::stoi(hhmmss.substr(2, 2)) * 60 + std::stoi(hhmmss.substr(4, 2));
}

TEST(CrashGuard, FailingGuardedThreadDumpsLogsRelaunchesAndExitsZero) {
  const struct {
    const char* how;
    bool reportRole;
  } cases[] = {{"fault", false}, {"throw", false}, {"terminate", false}, {"fault", true}, {"throw", true}};

  std::string dumpFolder;
  ASSERT_TRUE(GetAppDataFilePath(dumpFolder, false, "debug\\dumps\\"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.reportRole ? " in a report role" : ""));
    test::ScratchDir scratch;
    const std::string log = scratch.File("crash.log");
    const std::string record = scratch.File("launches.txt");
    std::vector<std::string> args = {c.how, log, record};
    if (c.reportRole) args.push_back("report");

    // Made before the child starts and asked for its traces only after the child has ended, so the
    // whole run lies in between.
    const test::CrashWatch crashes({log}, dumpFolder);
    SYSTEMTIME before{};
    ::GetLocalTime(&before);
    auto child = test::ChildProcess::Start(test::TestProgram("CrashingThreads"), args);
    ASSERT_TRUE(child);
    const uint32_t pid = child->Id();
    EXPECT_EQ(child->Wait(30000), 0);
    SYSTEMTIME after{};
    ::GetLocalTime(&after);

    const std::vector<std::string> dumps = DumpsOf(dumpFolder, pid);
    ASSERT_EQ(dumps.size(), 1u);
    std::smatch m;
    // The groups are date, time, process id and a last number. They point into dumps[0] and are
    // overwritten by the log search below, so they are checked before it.
    ASSERT_TRUE(std::regex_match(dumps[0], m, std::regex(R"(3\.1-(\d{8})-(\d{6})-(\d+)-(\d+)\.dmp)")));
    char today[16];
    std::snprintf(today, sizeof today, "%04u%02u%02u", after.wYear, after.wMonth, after.wDay);
    EXPECT_EQ(m[1].str(), today);
    const int at = SecondsOfDay(m[2].str());
    // Both bounds drop the milliseconds, as the file name does. A start at 10:00:05.900 counts as
    // 36005, so a dump named 100005 in that same second still passes.
    EXPECT_GE(at, before.wHour * 3600 + before.wMinute * 60 + before.wSecond);
    EXPECT_LE(at, after.wHour * 3600 + after.wMinute * 60 + after.wSecond);
    EXPECT_NE(m[4].str(), "0");
    const std::string dumpPath = dumpFolder + dumps[0];
    EXPECT_GT(test::ReadFileBytes(dumpPath).size(), 0u);

    const std::string logText = test::ReadFileBytes(log);
    // The dot does not match a line break, so the group takes the rest of this one line, which
    // must be the full dump path.
    const std::regex line("Critical \\S+ \\S+ Test CrashingThreads " + std::to_string(pid) + " CRASH Report at (.*)\n");
    ASSERT_TRUE(std::regex_search(logText, m, line)) << logText;
    EXPECT_EQ(m[1].str(), dumpPath);
    // First and last occurrence coincide only if the word appears once; that it appears at all was
    // settled by the search above.
    EXPECT_EQ(logText.find("Critical"), logText.rfind("Critical")) << "exactly one crash line";

    // A failing report role must record no launch, otherwise a reporter that crashes could start
    // the next one without end.
    EXPECT_EQ(test::ReadFileBytes(record), c.reportRole ? "" : "LaunchSelf|0||--crash_report\n");
    // What tests of processes that may crash look for sees both traces.
    const std::string traces = crashes.Traces();
    EXPECT_NE(traces.find("CRASH Report at " + dumpPath), std::string::npos) << traces;
    EXPECT_NE(traces.find("crash dump " + dumpPath), std::string::npos) << traces;
    ::DeleteFileW(Utf8ToWideString(dumpPath).c_str());
  }
}

}  // namespace
}  // namespace torvix
