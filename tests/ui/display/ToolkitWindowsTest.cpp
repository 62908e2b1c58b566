// The toolkit's window core in windows of this process: binding, the first WM_SIZE, layouts on
// real windows, fonts at a dpi change, and the scroll panel.
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/TestWindow.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/ScrollPanel.h"
#include "ui/win/Window.h"

namespace torvix {
namespace {

// A panel that counts the layout passes it sees.
class CountingPanel : public Panel {
 public:
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SIZE) ++sizes;
    return Panel::WindowProc(window, message, wParam, lParam);
  }
  int sizes = 0;
};

[[maybe_unused]] RECT ChildRect(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

TEST(ToolkitWindows, ChildrenAddedAfterAFirstPassGetTheirFont) {
  // A scroll panel lays itself out once while it is created (its bar comes and goes), before
  // its creator adds any rule: the rows added afterwards still get the icon-title font.
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(20, 20, 400, 300);
  ScrollPanel panel(false, 2);
  ASSERT_TRUE(panel.Create(host.Handle()));
  std::vector<std::unique_ptr<Panel>> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back(std::make_unique<Panel>());
    ASSERT_TRUE(rows.back()->Create(panel.hwnd));
    panel.layout->AddRule(RuleFor(rows.back()->hwnd).Size(100, 30));
  }
  panel.Relayout();
  LOGFONTW expected{};
  ASSERT_TRUE(IconTitleFont(GetWindowDpi(panel.hwnd), expected));
  for (auto& row : rows) {
    HFONT font = ToolkitFontOf(row->hwnd);
    ASSERT_NE(font, nullptr);
    LOGFONTW got{};
    ASSERT_EQ(::GetObjectW(font, sizeof got, &got), static_cast<int>(sizeof got));
    EXPECT_EQ(got.lfHeight, expected.lfHeight);
    EXPECT_STREQ(got.lfFaceName, expected.lfFaceName);
  }
  // A second pass at the same dpi makes nothing new.
  const HFONT first = ToolkitFontOf(rows[0]->hwnd);
  panel.Relayout();
  EXPECT_EQ(ToolkitFontOf(rows[0]->hwnd), first);
}

}  // namespace
}  // namespace torvix
