// The frame of standard edits, in a window of this process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/platform/TestWindow.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

// Checks how standard Edit controls are painted once the toolkit is prepared, by reading their
// pixels back from the screen. One test moves the focus between two edits and samples the row near
// the bottom where the focus line belongs. The other fills the host with a known blue and counts
// the pixels that differ from it, to tell what has been painted over. Messages are pumped before
// each shot so that pending painting gets done first.
TEST(EditLook, FocusedEditShowsItsBlueLineAlongTheBottom) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(40, 40, 300, 120);
  const UINT dpi = GetWindowDpi(host.Handle());
  const int width = UnitsToPixels(150, dpi);
  const int height = UnitsToPixels(24, dpi);
  HWND edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"Eingabe", WS_CHILD | WS_VISIBLE, 10, 10, width, height,
                                host.Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  // The second edit exists to take the focus away, so that the first can be captured without it.
  HWND other = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE, 10, 60, width, height, host.Handle(),
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
  RECT r{};
  // Refreshes `r` as well as taking the shot; the sample points below are computed from it in
  // screen coordinates.
  auto shotOf = [&] {
    test::TestWindow::Pump(200);
    ::GetWindowRect(edit, &r);
    return test::ScreenShot::Take(PixelRect{r.left, r.top, r.right, r.bottom});
  };
  const int lineY = [&] {
    ::GetWindowRect(edit, &r);
    // 1.2 units up from the bottom edge, rounded up to whole pixels: 2 at 96 dpi and, from 1.8,
    // also 2 at 144 dpi.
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

// A log view: multi-line, read-only, with a vertical scroll bar and no client edge. The host is
// painted blue, so whatever the edit leaves unpainted shows blue.
TEST(EditLook, ScrollBarsAreDrawnAndTheFrameAroundThemShowsTheParent) {
  ASSERT_TRUE(test::PrepareToolkit());
  const int side = 240;
  test::TestWindow host(40, 200, side, side);
  // One value for each of the 240 x 240 pixels, the same colour as `blue` below.
  host.SetPicture(std::vector<uint32_t>(static_cast<size_t>(side) * side, 0x204080));
  std::wstring lines;
  // Fifty lines are more than a view 200 pixels high can show, so the scroll bar has something to
  // scroll. A multi-line edit breaks lines at CR LF.
  for (int i = 1; i <= 50; ++i) lines += L"Zeile " + std::to_wstring(i) + L"\r\n";
  HWND edit = ::CreateWindowExW(0, L"Edit", lines.c_str(), WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY,
                                20, 20, 200, 200, host.Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(edit, nullptr);
  ::SendMessageW(edit, EM_LINESCROLL, 0, 50);
  ::RedrawWindow(host.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  test::TestWindow::Pump(200);
  SCROLLBARINFO info{};
  // GetScrollBarInfo fails unless the size is filled in beforehand.
  info.cbSize = sizeof info;
  ASSERT_TRUE(::GetScrollBarInfo(edit, OBJID_VSCROLL, &info));
  const RECT& b = info.rcScrollBar;
  RECT r{};
  ::GetWindowRect(edit, &r);
  const test::ScreenShot shot = test::ScreenShot::Take(PixelRect{r.left, r.top, r.right, r.bottom});
  shot.Keep("edit-scroll-bar", GetWindowDpi(host.Handle()));
  const test::Rgb blue{0x20, 0x40, 0x80};
  // The scroll bar rectangle is already in screen coordinates, like the shot, and needs no
  // conversion.
  const PixelRect bar{b.left, b.top, b.right, b.bottom};
  ASSERT_GT(bar.Width() * bar.Height(), 0);
  EXPECT_EQ(test::CountDiffering(shot, bar, blue, 16), bar.Width() * bar.Height()) << "the scroll bar is not drawn";
  // The unit of frame around client area and scroll bar, on the left edge.
  const PixelRect frame{r.left, r.top + 4, r.left + 1, r.bottom - 4};
  // The strip is one pixel wide, so its height is its pixel count: every pixel in it has to differ
  // from blue.
  EXPECT_EQ(test::CountDiffering(shot, frame, blue, 16), frame.Height()) << "the frame is left unpainted";
  ::DestroyWindow(edit);
}

}  // namespace
}  // namespace torvix
