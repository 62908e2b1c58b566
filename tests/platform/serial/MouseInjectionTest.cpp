// Mouse injection through the system and the cursor type of the current cursor. These move the
// one pointer of the display and set its cursor, so they run alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win/MouseHook.h"
#include "platform/win/WinMouseIntegrator.h"
#include "tests/platform/RecordingMouseListener.h"
#include "tests/platform/TestWindow.h"

namespace torvix {
namespace {

TEST(MouseIntegrator, InjectedMovesLandExactlyAndAreNotLocalActivity) {
  test::TestWindow window(200, 150, 120, 90);
  ASSERT_TRUE(MouseHook::Install());
  WinMouseIntegrator mouse;
  test::RecordingMouseListener listener;
  mouse.Init(&listener, 0);

  const POINT targets[] = {{260, 190}, {17, 23}, {261, 191}, {0, 0}, {311, 233}};
  for (const POINT& target : targets) {
    listener.heard.clear();
    mouse.InjectMove(target.x, target.y);
    POINT now{};
    ASSERT_TRUE(GetCursorPos(&now));
    EXPECT_EQ(now.x, target.x);
    EXPECT_EQ(now.y, target.y);
    // The hook (on this thread) hears the relative event first, wherever pointer speed put
    // it; the integrator's own report of the exact target comes last.
    ASSERT_GE(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard.back(), (test::Heard{'m', 0, false, target.x, target.y, 0}));
    test::TestWindow::Pump(30);
  }

  mouse.InjectButton(0, true, 230, 170);
  mouse.InjectButton(0, false, 230, 170);
  test::TestWindow::Pump(500, [&] { return !window.LeftClicks().empty(); });
  ASSERT_EQ(window.LeftClicks().size(), 1u);
  EXPECT_EQ(window.LeftClicks()[0].x, 30);
  EXPECT_EQ(window.LeftClicks()[0].y, 20);

  // An unknown button injects nothing (and does not move the pointer).
  mouse.InjectButton(3, true, 5, 5);
  POINT after{};
  GetCursorPos(&after);
  EXPECT_EQ(after.x, 230);

  EXPECT_GE(mouse.GetIdleMilliseconds(), 2000) << "our own injection woke the local-activity clock";
  mouse.Shutdown();
}

TEST(MouseIntegrator, CursorTypeIsUnknownUntilAStandardCursorIsSeen) {
  SetCursorPos(5, 5);  // over no window of ours, so nothing resets the cursor
  BYTE andPlane[32 * 4];
  BYTE xorPlane[32 * 4];
  std::memset(andPlane, 0xFF, sizeof(andPlane));
  std::memset(xorPlane, 0x00, sizeof(xorPlane));
  xorPlane[40] = 0xF0;
  HCURSOR custom = CreateCursor(GetModuleHandleW(nullptr), 1, 1, 32, 32, andPlane, xorPlane);
  ASSERT_NE(custom, nullptr);

  WinMouseIntegrator mouse;
  mouse.Init(nullptr, 0);
  struct Step {
    HCURSOR cursor;
    int32_t type;
  } steps[] = {
      {custom, cursor_type::kUnknown},
      {LoadCursorW(nullptr, IDC_IBEAM), cursor_type::kIBeam},
      {custom, cursor_type::kIBeam},
      {LoadCursorW(nullptr, IDC_WAIT), cursor_type::kWait},
      {LoadCursorW(nullptr, IDC_SIZENESW), cursor_type::kSizeNESW},
      {LoadCursorW(nullptr, IDC_HAND), cursor_type::kHand},
      {nullptr, cursor_type::kHand},
      {LoadCursorW(nullptr, MAKEINTRESOURCEW(32640)), cursor_type::kSizeAll},
      {LoadCursorW(nullptr, IDC_ARROW), cursor_type::kArrow},
  };
  for (const Step& step : steps) {
    SetCursor(step.cursor);
    const MouseState state = mouse.GetMouseState();
    EXPECT_EQ(state.cursorType, step.type) << reinterpret_cast<uintptr_t>(step.cursor);
    if (step.cursor != nullptr) {
      EXPECT_EQ(state.cursorHandle, reinterpret_cast<uintptr_t>(step.cursor));
    }
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  mouse.Shutdown();
  DestroyCursor(custom);
}

}  // namespace
}  // namespace torvix
