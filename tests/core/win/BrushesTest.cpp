/*
 * Checks through GDI's own description of each background brush that it is solid and has its exact
 * colour, and that a second request returns the same handle instead of a new brush.
 */
#include "core/win/Brushes.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

TEST(Brushes, SolidWhiteAndLightGreyCreatedOnce) {
  const struct {
    HBRUSH (*brush)();
    COLORREF colour;
  } cases[] = {{&WhiteBackgroundBrush, RGB(0xFF, 0xFF, 0xFF)}, {&GreyBackgroundBrush, RGB(0xF0, 0xF0, 0xF0)}};
  for (const auto& c : cases) {
    LOGBRUSH info{};
    ASSERT_EQ(::GetObjectW(c.brush(), sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(info.lbColor, c.colour);
    EXPECT_EQ(c.brush(), c.brush());
  }
}

}  // namespace
}  // namespace torvix
