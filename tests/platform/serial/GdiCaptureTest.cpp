// GDI capture of a picture painted on the display (a window of another test must not cover it,
// so this runs alone).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win/WinGDICapturer.h"
#include "tests/platform/TestWindow.h"

namespace torvix {
namespace {

TEST(GdiCapturer, CapturesAPaintedPatternExactly) {
  constexpr int kLeft = 100, kTop = 60, kWidth = 48, kHeight = 32;
  std::vector<uint32_t> picture(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      picture[y * kWidth + x] = (uint32_t(x * 5) << 16) | (uint32_t(y * 7) << 8) | uint32_t((x ^ y) * 3 + 1);
  test::TestWindow window(kLeft, kTop, kWidth, kHeight);
  window.SetPicture(picture);

  WinGDICapturer capturer;
  ASSERT_TRUE(capturer.Init(0));
  EXPECT_FALSE(capturer.IsDesktopDuplication());
  const ScreenInfo info = capturer.GetFrameInfo();
  EXPECT_EQ(info.index, kFrameScreenIndex);
  EXPECT_EQ(info.width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info.height, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(capturer.GetRowPitch(), size_t(info.width) * 4);
  EXPECT_EQ(capturer.GetFrameBufferSize(), size_t(info.width) * info.height * 4);

  // The X server may show the painting a moment late.
  int mismatches = -1;
  for (int attempt = 0; attempt < 40 && mismatches != 0; ++attempt) {
    test::TestWindow::Pump(25);
    const uint8_t* frame = capturer.CaptureFrame();
    ASSERT_NE(frame, nullptr);
    mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, frame + size_t(kTop + y) * capturer.GetRowPitch() + size_t(kLeft + x) * 4, 4);
        if ((pixel & 0x00FFFFFF) != picture[y * kWidth + x]) ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(capturer.IsLost());
}

}  // namespace
}  // namespace torvix
