/*
 * Checks how a crash dump path is put together and how a guard tags the code it runs. RunGuarded
 * sets a tag for its body and brings back the former one afterwards, StartGuardedThread tags a new
 * thread, and CurrentGuardTag reads the calling thread's tag, null outside a guard.
 */
#include "core/ThreadGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace torvix {
namespace {

TEST(CrashDumpName, VersionLocalTimeProcessAndThread) {
  // Month, day and time are padded to two digits but ids are not: 2027, 1, 2 becomes 20270102,
  // while process 8 stays "8".
  const struct {
    CrashTime time;
    uint32_t pid, tid;
    const char* expected;
  } cases[] = {
      {{2026, 12, 16, 4, 5, 6}, 1234, 5678, "C:\\U\\Torvix\\debug\\dumps\\3.1-20261216-040506-1234-5678.dmp"},
      {{2027, 1, 2, 23, 59, 59}, 8, 70000, "C:\\U\\Torvix\\debug\\dumps\\3.1-20270102-235959-8-70000.dmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CrashDumpPath("C:\\U\\Torvix\\debug\\", c.time, c.pid, c.tid), c.expected);
  }
}

TEST(ThreadGuard, TagsNestAndBelongToTheirThread) {
  EXPECT_EQ(CurrentGuardTag(), nullptr);
  const char* inner = nullptr;
  const char* afterInner = nullptr;
  const char* otherThread = nullptr;
  RunGuarded("Outer", [&] {
    RunGuarded("Inner", [&] { inner = CurrentGuardTag(); });
    afterInner = CurrentGuardTag();
    std::thread t = StartGuardedThread("Worker", [&] { otherThread = CurrentGuardTag(); });
    t.join();
  });
  EXPECT_STREQ(inner, "Inner");
  EXPECT_STREQ(afterInner, "Outer");
  EXPECT_STREQ(otherThread, "Worker");
  EXPECT_EQ(CurrentGuardTag(), nullptr);
}

TEST(ThreadGuard, ExceptionsCaughtInsideTheBodyStayThere) {
  bool caught = false;
  RunGuarded("Body", [&] {
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
      caught = true;
    }
  });
  EXPECT_TRUE(caught);
}

#ifndef _WIN32
TEST(ThreadGuardDeathTest, AnEscapingExceptionAbortsOnTheBuildHost) {
  // This style runs the dying statement in a newly executed test process instead of a bare fork,
  // which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(RunGuarded("Body", [] { throw std::runtime_error("escaped"); }), "");
}
#endif

}  // namespace
}  // namespace torvix
