// Holding the update mutex stops every start of the program in this prefix, so this test
// never runs beside others.
#include "tests/apps/win/TorvixProcess.h"

namespace torvix {
namespace {

using test::LinesOf;
using test::TorvixExe;

TEST(EntryDuringUpdate, RunningUpdateStopsEveryStart) {
  for (const wchar_t* name : {L"TorvixKVTUpdate", L"Global\\TorvixKVTUpdate"}) {
    UniqueHandle update(::CreateMutexW(nullptr, FALSE, name));
    ASSERT_TRUE(update);
    for (const char* arg : {"--tray", "--service", "--settings"}) {
      const size_t mark = test::LogMark();
      auto child = test::ChildProcess::Start(TorvixExe(), {arg});
      ASSERT_TRUE(child);
      EXPECT_EQ(child->Wait(20000), 0) << arg;
      EXPECT_TRUE(LinesOf(child->Id(), mark).empty()) << arg;
    }
  }
}

}  // namespace
}  // namespace torvix
