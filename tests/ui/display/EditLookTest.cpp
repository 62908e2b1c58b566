// The frame of standard edits, in a window of this process.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/TestWindow.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

TEST(EditLook, FocusedEditShowsItsBlueLineAlongTheBottom) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(40, 40, 300, 120);
  const UINT dpi = GetWindowDpi(host.Handle());
  const int width = UnitsToPixels(150, dpi);
  const int height = UnitsToPixels(24, dpi);
  HWND edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"Eingabe", WS_CHILD | WS_VISIBLE, 10, 10, width, height,
                                host.Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  HWND other = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE, 10, 60, width, height, host.Handle(),
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
  RECT r{};
  auto shotOf = [&] {
    test::TestWindow::Pump(200);
    ::GetWindowRect(edit, &r);
    return test::ScreenShot::Take(PixelRect{r.left, r.top, r.right, r.bottom});
  };
  const int lineY = [&] {
    ::GetWindowRect(edit, &r);
    return static_cast<int>(r.bottom - std::ceil(UnitsToPixelsF(1.2f, dpi)));
  }();
  ::SetFocus(other);
  test::ScreenShot before = shotOf();
  EXPECT_NE(ToString(before.At(r.left + width / 2, lineY)), "1C82FF") << "no focus, no line";
  ::SetFocus(edit);
  test::ScreenShot after = shotOf();
  after.Keep("edit-focus-line", dpi);
  EXPECT_EQ(ToString(after.At(r.left + width / 2, lineY)), "1C82FF");
  EXPECT_EQ(ToString(after.At(r.left + width / 2, r.top + 2)), "FFFFFF") << "the frame is covered by the face";
  ::DestroyWindow(edit);
  ::DestroyWindow(other);
}

}  // namespace
}  // namespace torvix
