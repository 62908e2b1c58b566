// The encode/decode tool's window in this test process, fed decoded frames directly: a
// 1280 x 800 picture of four quadrants fitted into client areas of three shapes, the two
// statistics lines, the overlay only for frames that came while "D" was held, and a picture
// of another size that changes nothing. Everything is judged on the screen; the screenshots
// stay in the run folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "apps/win/DebugEncodeDecodeWindow.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

using test::PumpFor;
using test::PumpUntil;
using test::Rgb;

constexpr int kFrameWidth = 1280, kFrameHeight = 800;
// Colours none of the overlay brushes can be mistaken for, nor the white text.
constexpr uint32_t kQuadrants[4] = {0xFF806040, 0xFF408060, 0xFF604080, 0xFF808080};  // TL, TR, BL, BR

Rgb RgbOf(uint32_t argb) { return Rgb{uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)}; }

std::vector<uint32_t> Quadrants() {
  std::vector<uint32_t> p(size_t(kFrameWidth) * kFrameHeight);
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) {
      p[size_t(y) * kFrameWidth + x] = kQuadrants[(y >= kFrameHeight / 2 ? 2 : 0) + (x >= kFrameWidth / 2 ? 1 : 0)];
    }
  }
  return p;
}

// One rectangle of each brush, each inside a quadrant of a contrasting colour and away from
// the text lines.
struct Outline {
  ChangedRect rect;
  const char* brush;
  std::function<bool(const Rgb&)> painted;
};
std::vector<Outline> Outlines() {
  auto rect = [](int kind, int x0, int y0, int x1, int y1) { return ChangedRect{ChangeKind(kind), x0, y0, x1, y1}; };
  return {
      {rect(0, 80, 150, 300, 350), "red", [](const Rgb& c) { return c.r - std::max(c.g, c.b) > 90; }},
      {rect(1, 740, 150, 1180, 350), "green", [](const Rgb& c) { return c.g - std::max(c.r, c.b) > 90; }},
      {rect(2, 100, 450, 540, 700), "blue", [](const Rgb& c) { return c.b - std::max(c.r, c.g) > 90; }},
      {rect(3, 740, 450, 1180, 700), "yellow", [](const Rgb& c) { return std::min(c.r, c.g) - c.b > 90; }},
      {rect(9, 380, 150, 600, 350), "white (any other kind)",
       [](const Rgb& c) { return std::min({c.r, c.g, c.b}) > 140; }},
  };
}

class EncodeDecodeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    DebugEncodeDecodeWindowSeams seams;
    seams.overlayKeyHeld = [this] { return keyHeld.load(); };
    window = std::make_unique<DebugEncodeDecodeWindow>(seams);
    window->title = L"Normal";
    ASSERT_TRUE(window->Create(nullptr));
    window->SetFrameSize(kFrameWidth, kFrameHeight);
    PumpFor(100);
  }
  void TearDown() override {
    window.reset();
    PumpFor(50);
  }

  void Feed(const std::vector<uint32_t>& picture, int width, int height, const std::vector<ChangedRect>& changed,
            size_t codedBytes, uint32_t ms) {
    const std::vector<uint8_t> coded(codedBytes, 0);
    DecodedFrameReport frame;
    frame.picture = picture.data();
    frame.width = width;
    frame.height = height;
    frame.changed = &changed;
    frame.coded = coded;
    frame.encodingMs = ms;
    window->UpdateFrame(frame);
  }

  PixelRect Client() const {
    RECT c{};
    ::GetClientRect(window->hwnd, &c);
    POINT origin{0, 0};
    ::ClientToScreen(window->hwnd, &origin);
    return {origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  }

  // Where a frame pixel lands on the screen: scaled to fit, centred.
  struct Fit {
    PixelRect client;
    double scale;
    double left, top;  // screen coordinates of the picture's corner
    POINT At(double x, double y) const { return POINT{LONG(left + x * scale), LONG(top + y * scale)}; }
    PixelRect Picture() const {
      return {int32_t(left), int32_t(top), int32_t(left + kFrameWidth * scale), int32_t(top + kFrameHeight * scale)};
    }
  };
  Fit FitNow() const {
    Fit f;
    f.client = Client();
    f.scale = std::min(double(f.client.Height()) / kFrameHeight, double(f.client.Width()) / kFrameWidth);
    f.left = f.client.left + (f.client.Width() - kFrameWidth * f.scale) / 2;
    f.top = f.client.top + (f.client.Height() - kFrameHeight * f.scale) / 2;
    return f;
  }

  bool QuadrantsShown(const test::ScreenShot& shot, const Fit& f) const {
    const double cx[2] = {kFrameWidth / 4.0, kFrameWidth * 3 / 4.0}, cy[2] = {kFrameHeight / 4.0, kFrameHeight * 3 / 4.0};
    for (int q = 0; q < 4; ++q) {
      const POINT p = f.At(cx[q % 2], cy[q / 2]);
      if (test::Distance(shot.At(p.x, p.y), RgbOf(kQuadrants[q])) > 12) return false;
    }
    return true;
  }

  int CountPainted(const test::ScreenShot& shot, const Fit& f, const Outline& o) const {
    const POINT a = f.At(o.rect.x0, o.rect.y0), b = f.At(o.rect.x1, o.rect.y1);
    int n = 0;
    for (int y = a.y - 3; y <= b.y + 3; ++y) {
      for (int x = a.x - 3; x <= b.x + 3; ++x) n += o.painted(shot.At(x, y)) ? 1 : 0;
    }
    return n;
  }

  std::atomic<bool> keyHeld{false};
  std::unique_ptr<DebugEncodeDecodeWindow> window;
};

TEST_F(EncodeDecodeWindow, PictureFitsTheClientAreaWithBlackBars) {
  const std::vector<uint32_t> picture = Quadrants();
  Feed(picture, kFrameWidth, kFrameHeight, {}, 1000, 7);
  const UINT dpi = GetWindowDpi(window->hwnd);
  const struct {
    const char* name;
    int width, height;  // window size in pixels at 96 dpi, 0: as created
  } shapes[] = {{"as-created", 0, 0}, {"wide", 820, 300}, {"tall", 300, 480}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    if (shape.width > 0) {
      // Moved up, so that the whole window stays on the screen at every dpi.
      ::SetWindowPos(window->hwnd, nullptr, 20, 20, MulDiv(shape.width, int(dpi), 96), MulDiv(shape.height, int(dpi), 96),
                     SWP_NOZORDER);
    }
    const Fit f = FitNow();
    ASSERT_LT(f.scale, 1.0) << "the client is smaller than the frame";
    ASSERT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(f.client), f); }, test::kWaitMs));
    PumpFor(200);
    const test::ScreenShot shot = test::ScreenShot::Take(f.client);
    shot.Keep(std::string("encode-decode-window-") + shape.name, dpi);

    // The whole frame: each corner of the fitted picture shows its quadrant.
    const PixelRect pic = f.Picture();
    const POINT corners[4] = {{pic.left + 3, pic.bottom - 4}, {pic.right - 4, pic.bottom - 4},
                              {pic.left + 3, pic.top + 40}, {pic.right - 4, pic.top + 40}};
    const int quadrantOf[4] = {2, 3, 0, 1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_LE(test::Distance(shot.At(corners[i].x, corners[i].y), RgbOf(kQuadrants[quadrantOf[i]])), 12)
          << "corner " << i << ": " << test::ToString(shot.At(corners[i].x, corners[i].y));
    }
    // Black bars on the other axis: the middle of each bar that is wider than a few pixels.
    std::vector<POINT> bars;
    if (pic.left - f.client.left > 6) {
      bars.push_back({(f.client.left + pic.left) / 2, (pic.top + pic.bottom) / 2});
      bars.push_back({(pic.right + f.client.right) / 2, (pic.top + pic.bottom) / 2});
    }
    if (pic.top - f.client.top > 6) {
      bars.push_back({(pic.left + pic.right) / 2, (f.client.top + pic.top) / 2 + 20});  // below the text lines
      bars.push_back({(pic.left + pic.right) / 2, (pic.bottom + f.client.bottom) / 2});
    }
    if (std::string(shape.name) != "as-created") {
      EXPECT_EQ(bars.size(), 2u);
    }
    for (const POINT& p : bars) {
      EXPECT_LE(test::Distance(shot.At(p.x, p.y), Rgb{0, 0, 0}), 8) << p.x << "," << p.y << ": " << test::ToString(shot.At(p.x, p.y));
    }
    // The two statistics lines at the top left, white.
    const auto white = [](const Rgb& c) { return std::min({c.r, c.g, c.b}) > 180; };
    int line1 = 0, line2 = 0;
    for (int y = f.client.top; y < f.client.top + 32; ++y) {
      for (int x = f.client.left; x < std::min(f.client.right, f.client.left + 260); ++x) {
        (y < f.client.top + 16 ? line1 : line2) += white(shot.At(x, y)) ? 1 : 0;
      }
    }
    EXPECT_GT(line1, 40);
    EXPECT_GT(line2, 40);
  }
}

TEST_F(EncodeDecodeWindow, OverlayOnlyForFramesThatCameWhileDWasHeld) {
  const std::vector<uint32_t> picture = Quadrants();
  const std::vector<Outline> outlines = Outlines();
  std::vector<ChangedRect> changed;
  for (const Outline& o : outlines) changed.push_back(o.rect);
  const UINT dpi = GetWindowDpi(window->hwnd);
  const Fit f = FitNow();

  auto shownWith = [&](bool overlay) {
    return PumpUntil(
        [&] {
          const test::ScreenShot shot = test::ScreenShot::Take(f.client);
          if (!QuadrantsShown(shot, f)) return false;
          for (const Outline& o : outlines) {
            if ((CountPainted(shot, f, o) > 0) != overlay) return false;
          }
          return true;
        },
        test::kWaitMs);
  };

  Feed(picture, kFrameWidth, kFrameHeight, changed, 500, 3);
  ASSERT_TRUE(shownWith(false)) << "rectangles drawn while D was up";

  keyHeld = true;
  Feed(picture, kFrameWidth, kFrameHeight, changed, 500, 3);
  ASSERT_TRUE(shownWith(true)) << "no rectangles while D was held";
  PumpFor(200);
  const test::ScreenShot shot = test::ScreenShot::Take(f.client);
  shot.Keep("encode-decode-window-overlay", dpi);
  for (const Outline& o : outlines) {
    // Most of each outline: its perimeter in screen pixels is about 2 x (w + h) x scale.
    const double perimeter = 2 * (o.rect.x1 - o.rect.x0 + o.rect.y1 - o.rect.y0) * f.scale;
    EXPECT_GT(CountPainted(shot, f, o), int(perimeter * 0.6)) << o.brush;
  }

  // The key goes up: the overlay stays until the next frame, which comes without it.
  keyHeld = false;
  PumpFor(300);
  EXPECT_GT(CountPainted(test::ScreenShot::Take(f.client), f, outlines[0]), 0);
  Feed(picture, kFrameWidth, kFrameHeight, changed, 500, 3);
  EXPECT_TRUE(shownWith(false)) << "the rectangles outlived the key";
}

TEST_F(EncodeDecodeWindow, PictureOfAnotherSizeChangesNothing) {
  const std::vector<uint32_t> picture = Quadrants();
  Feed(picture, kFrameWidth, kFrameHeight, {}, 800, 5);
  const Fit f = FitNow();
  ASSERT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(f.client), f); }, test::kWaitMs));
  PumpFor(200);
  const test::ScreenShot before = test::ScreenShot::Take(f.client);

  // A whole white picture of half the size, with an overlay and a huge frame size.
  keyHeld = true;
  const std::vector<uint32_t> other(size_t(kFrameWidth / 2) * (kFrameHeight / 2), 0xFFFFFFFF);
  const std::vector<ChangedRect> changed = {ChangedRect{ChangeKind::kNewTile, 0, 0, 640, 400}};
  Feed(other, kFrameWidth / 2, kFrameHeight / 2, changed, 5'000'000, 999);
  PumpFor(500);
  const test::ScreenShot after = test::ScreenShot::Take(f.client);
  after.Keep("encode-decode-window-other-size", GetWindowDpi(window->hwnd));
  int differing = 0;
  for (int y = f.client.top; y < f.client.bottom; ++y) {
    for (int x = f.client.left; x < f.client.right; ++x) differing += test::Distance(before.At(x, y), after.At(x, y)) > 8;
  }
  EXPECT_EQ(differing, 0) << "picture, overlay or statistics changed";
}

TEST_F(EncodeDecodeWindow, PictureSurvivesARepaintWithoutNewFrames) {
  const std::vector<uint32_t> picture = Quadrants();
  Feed(picture, kFrameWidth, kFrameHeight, {}, 800, 5);
  const Fit f = FitNow();
  ASSERT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(f.client), f); }, test::kWaitMs));
  // The system asks for the client area again (as after being covered or restored); no frame
  // comes, as on an idle screen.
  for (int i = 0; i < 3; ++i) {
    ::RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpFor(300);
  }
  EXPECT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(f.client), f); }, 3000));
  test::ScreenShot::Take(f.client).Keep("encode-decode-window-repainted", GetWindowDpi(window->hwnd));
}

TEST_F(EncodeDecodeWindow, DpiChangeTakesTheSuggestedRectangleAndRefitsThePicture) {
  const std::vector<uint32_t> picture = Quadrants();
  Feed(picture, kFrameWidth, kFrameHeight, {}, 800, 5);
  ASSERT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(FitNow().client), FitNow()); }, test::kWaitMs));
  // As if moved to a monitor of one and a half times the dpi: the system suggests a window
  // of one and a half times the size.
  RECT before{};
  ::GetWindowRect(window->hwnd, &before);
  const UINT dpi = GetWindowDpi(window->hwnd) * 3 / 2;
  RECT suggested{30, 30, 30 + (before.right - before.left) * 3 / 2, 30 + (before.bottom - before.top) * 3 / 2};
  ::SendMessageW(window->hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  ::GetWindowRect(window->hwnd, &now);
  EXPECT_TRUE(::EqualRect(&now, &suggested)) << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  RECT client{}, panel{};
  ::GetClientRect(window->hwnd, &client);
  ::GetClientRect(window->PanelWindow(), &panel);
  EXPECT_TRUE(::EqualRect(&client, &panel)) << "the panel does not fill the client area";
  const Fit f = FitNow();
  EXPECT_TRUE(PumpUntil([&] { return QuadrantsShown(test::ScreenShot::Take(f.client), f); }, test::kWaitMs));
  test::ScreenShot::Take(f.client).Keep("encode-decode-window-dpi-changed", dpi);
}

}  // namespace
}  // namespace torvix
