// The real "Torvix.exe --debug_encode_decode" on the harness's screen: it captures the
// screen with the GDI capturer (duplication is not available under Wine), and its window
// must show what the screen shows, with the decoder's rectangles while "D" is held (real key
// input), and end within 5 s of WM_CLOSE. Screenshots stay in the run folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/platform/TestWindow.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

using test::PumpUntil;
using test::Rgb;

// Top right, clear of the tool's window at (300, 300) and of the console Wine opens at the top left.
constexpr int kPatternX = 880, kPatternY = 40, kPatternWidth = 360, kPatternHeight = 240;
// Four stripes in colours that the overlay's red cannot be mistaken for.
constexpr uint32_t kStripes[4] = {0x4080C0, 0x40C080, 0x707070, 0x3030A0};

std::vector<uint32_t> Stripes(int rotation) {
  std::vector<uint32_t> p(size_t(kPatternWidth) * kPatternHeight);
  for (int y = 0; y < kPatternHeight; ++y) {
    for (int x = 0; x < kPatternWidth; ++x) {
      p[size_t(y) * kPatternWidth + x] = kStripes[(x * 4 / kPatternWidth + rotation) % 4];
    }
  }
  return p;
}

Rgb RgbOf(uint32_t rgb) { return Rgb{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)}; }

HWND FindToolWindow(DWORD processId) {
  HWND window = test::FindProcessWindow(processId, L"TorvixWindow", L"Normal");
  return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

// Where a screen pixel appears in the tool's client area: the screen fitted and centred.
struct ToolView {
  PixelRect client;
  double scale = 0, left = 0, top = 0;
  POINT Of(double x, double y) const { return POINT{LONG(left + x * scale), LONG(top + y * scale)}; }
};

ToolView ViewOf(HWND tool) {
  ToolView v;
  RECT c{};
  ::GetClientRect(tool, &c);
  POINT origin{0, 0};
  ::ClientToScreen(tool, &origin);
  v.client = {origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN), screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
  v.scale = std::min(double(c.bottom) / screenHeight, double(c.right) / screenWidth);
  v.left = origin.x + (c.right - screenWidth * v.scale) / 2;
  v.top = origin.y + (c.bottom - screenHeight * v.scale) / 2;
  return v;
}

// The stripes as the tool shows them (the codec's quantisation moves colours a little).
bool ShowsStripes(const test::ScreenShot& shot, const ToolView& v, int rotation) {
  for (int i = 0; i < 4; ++i) {
    const POINT p = v.Of(kPatternX + kPatternWidth * (2 * i + 1) / 8.0, kPatternY + kPatternHeight / 2.0);
    if (test::Distance(shot.At(p.x, p.y), RgbOf(kStripes[(i + rotation) % 4])) > 40) return false;
  }
  return true;
}

// Pixels of the overlay's red (new tiles) around the pattern as the tool shows it.
int RedAroundPattern(const test::ScreenShot& shot, const ToolView& v) {
  const POINT a = v.Of(kPatternX - 20, kPatternY - 20), b = v.Of(kPatternX + kPatternWidth + 20, kPatternY + kPatternHeight + 20);
  int n = 0;
  for (int y = a.y; y <= b.y; ++y) {
    for (int x = a.x; x <= b.x; ++x) {
      const Rgb c = shot.At(x, y);
      n += c.r - std::max(c.g, c.b) > 90 ? 1 : 0;
    }
  }
  return n;
}

TEST(EncodeDecodeToolProcess, ShowsTheScreenWithTheOverlayWhileDIsHeldAndEndsOnClose) {
  ASSERT_TRUE(test::PrepareToolkit());  // the screenshots are written through WIC
  test::TestWindow pattern(kPatternX, kPatternY, kPatternWidth, kPatternHeight);
  pattern.SetPicture(Stripes(0));
  test::TestWindow::Pump(200);

  auto tool = test::ChildProcess::Start(test::TorvixExe(), {"--debug_encode_decode"});
  ASSERT_TRUE(tool);
  HWND window = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (window = FindToolWindow(tool->Id())) != nullptr; }, test::kWaitMs))
      << "no visible window \"Normal\"";
  const UINT dpi = GetWindowDpi(window);
  const ToolView view = ViewOf(window);
  const PixelRect screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};

  const bool shown = PumpUntil([&] { return ShowsStripes(test::ScreenShot::Take(view.client), view, 0); }, test::kWaitMs);
  test::ScreenShot::Take(screen).Keep("encode-decode-tool", dpi);
  ASSERT_TRUE(shown) << "the tool does not show the pattern";
  EXPECT_EQ(RedAroundPattern(test::ScreenShot::Take(view.client), view), 0) << "rectangles without D";

  // With D held, every frame comes with its rectangles. The tool's window is on the screen
  // it shows, so frames keep coming and each replaces the rectangles of the one before: the
  // pattern keeps changing, so that most frames have rectangles around it.
  test::Key('D', true);
  int rotation = 0;
  auto lastChange = std::chrono::steady_clock::now();
  auto animate = [&] {
    if (std::chrono::steady_clock::now() - lastChange < std::chrono::milliseconds(40)) return;
    pattern.SetPicture(Stripes(++rotation));
    lastChange = std::chrono::steady_clock::now();
  };
  const bool overlaid = PumpUntil(
      [&] {
        animate();
        return RedAroundPattern(test::ScreenShot::Take(view.client), view) > 20;
      },
      test::kWaitMs);
  test::ScreenShot::Take(screen).Keep("encode-decode-tool-overlay", dpi);
  test::Key('D', false);
  EXPECT_TRUE(overlaid) << "no rectangles while D was held";

  // Released: the frames come without them.
  pattern.SetPicture(Stripes(0));
  EXPECT_TRUE(PumpUntil(
      [&] {
        const test::ScreenShot shot = test::ScreenShot::Take(view.client);
        return ShowsStripes(shot, view, 0) && RedAroundPattern(shot, view) == 0;
      },
      test::kWaitMs))
      << "rectangles after D went up";

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(tool->Wait(5000), 0) << "the tool did not end within 5 s of WM_CLOSE";
}

}  // namespace
}  // namespace torvix
