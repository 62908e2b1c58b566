// The device viewer's sketching without a window: drags of each tool over a drawn picture,
// the strokes that go to the device, the fading, and the drags that must not start or go on.
#include "apps/SketchModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace torvix {
namespace {

constexpr uint64_t kMs = 1000000;

// A 512 x 512 stream drawn at half its size, 16 pixels from the window's left edge: sizes
// whose quotients are exact in binary, so that one client pixel is exactly two stream pixels.
SketchModel Drawn(SketchTool tool) {
  SketchModel model;
  model.SetTool(tool);
  model.SetPicture(PixelRect{16, 0, 272, 256}, 512.0f, 512.0f);
  return model;
}

// A client pixel in stream pixels, as the model must compute it: single precision throughout.
int32_t StreamX(int32_t x) { return int32_t((float(x) - 16.0f) / (272.0f - 16.0f) * 512.0f); }
int32_t StreamY(int32_t y) { return int32_t((float(y) - 0.0f) / (256.0f - 0.0f) * 512.0f); }

TEST(SketchModel, AFreeLineSendsASegmentWhenThePointerIsMoreThanTwoStreamPixelsAway) {
  SketchModel model = Drawn(kSketchLine);
  model.Press(100, 50);
  std::vector<SketchStroke> strokes;
  // One client pixel is two stream pixels here, which is not more than 2: a segment every
  // second pixel.
  for (int32_t x = 101; x <= 106; ++x) {
    if (auto stroke = model.Move(x, 50, 1 * kMs)) strokes.push_back(*stroke);
  }
  ASSERT_EQ(strokes.size(), 3u);
  int32_t from = 100;
  for (const SketchStroke& s : strokes) {
    const int32_t to = from + 2;
    EXPECT_EQ(s, (SketchStroke{0, StreamX(from), StreamY(50), StreamX(to), StreamY(50)}));
    from = to;
  }
  // The rest on release, even when it is short.
  const std::optional<SketchStroke> last = model.Release(106, 50, 2 * kMs);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (SketchStroke{0, StreamX(106), StreamY(50), StreamX(106), StreamY(50)}));
  EXPECT_EQ(model.Items().size(), 4u);
  EXPECT_FALSE(model.Dragging());
}

TEST(SketchModel, RectanglesAndEllipsesArePreviewedWhileDraggedAndAddedOnRelease) {
  for (const SketchTool tool : {kSketchRectangle, kSketchEllipse}) {
    SketchModel model = Drawn(tool);
    model.Press(30, 10);
    EXPECT_FALSE(model.Move(200, 100, 1 * kMs));
    EXPECT_FALSE(model.Move(250, 200, 2 * kMs));
    ASSERT_TRUE(model.Preview());
    EXPECT_EQ(model.Preview()->kind, tool);
    EXPECT_FLOAT_EQ(model.Preview()->x2, (250.0f - 16.0f) / 256.0f);
    EXPECT_TRUE(model.Items().empty());
    const std::optional<SketchStroke> stroke = model.Release(260, 230, 3 * kMs);
    ASSERT_TRUE(stroke);
    EXPECT_EQ(*stroke, (SketchStroke{uint8_t(tool), StreamX(30), StreamY(10), StreamX(260), StreamY(230)}));
    ASSERT_EQ(model.Items().size(), 1u);
    EXPECT_EQ(model.Items()[0].createdNs, 3 * kMs);
    EXPECT_FALSE(model.Preview());
  }
}

TEST(SketchModel, DragsDoNotStartWithoutToolOrPictureAndEndWithAChangeOfTool) {
  // No tool.
  SketchModel none = Drawn(kSketchNone);
  none.Press(100, 100);
  EXPECT_FALSE(none.Dragging());
  EXPECT_FALSE(none.Release(200, 200, kMs));
  // No picture drawn yet (the rectangle is empty): nothing to normalise to.
  SketchModel early;
  early.SetTool(kSketchRectangle);
  early.Press(100, 100);
  EXPECT_FALSE(early.Dragging());
  EXPECT_FALSE(early.Release(200, 200, kMs));
  EXPECT_TRUE(early.Items().empty());
  // A tool changed or deselected mid-drag: the release (maybe outside the window) sends nothing.
  for (const SketchTool next : {kSketchNone, kSketchEllipse, kSketchRectangle}) {
    SketchModel model = Drawn(kSketchRectangle);
    model.Press(100, 100);
    model.SetTool(next);
    EXPECT_FALSE(model.Dragging());
    EXPECT_FALSE(model.Release(200, 200, kMs));
    EXPECT_TRUE(model.Items().empty());
  }
  // The picture drawn at zero size mid-drag (the window was made that small).
  SketchModel shrunk = Drawn(kSketchLine);
  shrunk.Press(100, 100);
  shrunk.SetPicture(PixelRect{0, 0, 0, 0}, 512.0f, 512.0f);
  EXPECT_FALSE(shrunk.Move(150, 100, kMs));
  EXPECT_FALSE(shrunk.Release(150, 100, kMs));
  EXPECT_TRUE(shrunk.Items().empty());
}

TEST(SketchModel, StreamPixelsAreTruncatedClampedOrDropped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float normalised, side;
    std::optional<int32_t> pixels;
  } cases[] = {
      {0.5f, 640.0f, 320},         {0.99999f, 640.0f, 639},     {-0.001f, 640.0f, 0},  // toward zero
      {-1.0f, 640.0f, -640},       {1e10f, 640.0f, INT32_MAX}, {-1e10f, 640.0f, INT32_MIN},
      {2147483648.0f, 1.0f, INT32_MAX}, {2147483520.0f, 1.0f, 2147483520},  // 2^31 and the float below
      {inf, 640.0f, std::nullopt}, {nan, 640.0f, std::nullopt}, {1.0f, inf, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ToStreamPixels(c.normalised, c.side), c.pixels) << c.normalised;
  // A stroke with a value that is not finite is not sent, though drawn (far outside).
  SketchModel model;
  model.SetTool(kSketchRectangle);
  model.SetPicture(PixelRect{0, 0, 10, 10}, inf, 480.0f);
  model.Press(1, 1);
  EXPECT_FALSE(model.Release(5, 5, kMs));
}

TEST(SketchModel, SketchesFadeOverTheSecondSecondAndGoAfterTwoSecondsAndAMillisecond) {
  const struct {
    uint64_t ageNs;
    float opacity;
  } ages[] = {{0, 1.0f},          {999 * kMs, 1.0f},       {1000 * kMs, 1.0f}, {1500 * kMs + 999999, 0.5f},
              {1750 * kMs, 0.25f}, {2000 * kMs, 0.0f}, {5000 * kMs, 0.0f}};
  for (const auto& a : ages) EXPECT_FLOAT_EQ(SketchOpacity(a.ageNs), a.opacity) << a.ageNs;

  SketchModel model = Drawn(kSketchRectangle);
  for (uint64_t at : {10 * kMs, 20 * kMs, 30 * kMs}) {
    model.Press(30, 30);
    model.Release(40, 40 + int32_t(at / kMs), at);
  }
  EXPECT_TRUE(model.Expire(10 * kMs + kSketchLifetimeNs));  // exactly the lifetime: kept
  EXPECT_EQ(model.Items().size(), 3u);
  EXPECT_TRUE(model.Expire(20 * kMs + kSketchLifetimeNs + 1));
  ASSERT_EQ(model.Items().size(), 1u);
  EXPECT_EQ(model.Items()[0].createdNs, 30 * kMs);
  EXPECT_TRUE(model.Expire(40 * kMs + kSketchLifetimeNs));
  EXPECT_FALSE(model.Expire(50 * kMs + kSketchLifetimeNs));  // nothing left: no more drawing needed
}

}  // namespace
}  // namespace torvix
