// The viewers' window arithmetic: the window size that fits a stream, where the picture is
// drawn and how a client point maps to the partner's screen.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/StreamGeometry.h"

namespace torvix {
namespace {

TEST(ViewerStreamGeometry, FittedClientNeverExceedsTheStreamOrTheWorkArea) {
  const struct {
    int32_t bw, bh, ww, wh;
    ClientSize expected;
  } cases[] = {
      {640, 400, 1280, 800, {640, 400}},     // small: 1:1, never enlarged
      {1600, 1000, 1280, 800, {1178, 736}},  // 0.92 of the work area: s = 0.736
      {1280, 800, 1920, 1200, {1280, 800}},  // exactly 1:1 on a larger screen
      {1280, 800, 1280, 800, {1178, 736}},
      {1000, 4000, 1280, 800, {184, 736}},  // the height decides
      {1, 1, 1280, 800, {1, 1}},
  };
  for (const auto& c : cases) {
    const std::optional<ClientSize> fitted = FitStreamToWorkArea(c.bw, c.bh, c.ww, c.wh);
    ASSERT_TRUE(fitted.has_value()) << c.bw << "x" << c.bh;
    EXPECT_EQ(*fitted, c.expected) << c.bw << "x" << c.bh << " on " << c.ww << "x" << c.wh;
  }
}

TEST(ViewerStreamGeometry, NoStreamSizeGivesNoWindowSize) {
  EXPECT_FALSE(FitStreamToWorkArea(0, 0, 1280, 800).has_value());
  EXPECT_FALSE(FitStreamToWorkArea(640, 0, 1280, 800).has_value());
  EXPECT_FALSE(FitStreamToWorkArea(-640, 400, 1280, 800).has_value());
  EXPECT_FALSE(FitStreamToWorkArea(640, 400, 0, 800).has_value());
}

TEST(ViewerStreamGeometry, PictureIsCentredAndScaledBothWays) {
  // 1:1 in a client of the same size.
  PicturePlacement p = PlacePicture({0, 0, 640, 400}, 640, 400);
  EXPECT_FLOAT_EQ(p.scale, 1.0f);
  EXPECT_EQ(p.Pixels(), (PixelRect{0, 0, 640, 400}));
  // A wider client: black bars left and right.
  p = PlacePicture({0, 0, 800, 400}, 640, 400);
  EXPECT_EQ(p.Pixels(), (PixelRect{80, 0, 720, 400}));
  // Enlarged: 320 x 200 into 640 x 400.
  p = PlacePicture({0, 0, 640, 400}, 320, 200);
  EXPECT_FLOAT_EQ(p.scale, 2.0f);
  // A client that starts below a docked bar.
  p = PlacePicture({0, 32, 640, 432}, 640, 400);
  EXPECT_EQ(p.Pixels(), (PixelRect{0, 32, 640, 432}));
  // Nothing to place.
  EXPECT_EQ(PlacePicture({0, 0, 0, 0}, 640, 400).scale, 0.0f);
  EXPECT_EQ(PlacePicture({0, 0, 640, 400}, 0, 400).scale, 0.0f);
}

TEST(ViewerStreamGeometry, PointsMapInSinglePrecisionTruncatedTowardZero) {
  // 1600 x 1000 shown in 1178 x 736: s = 0.736.
  const PicturePlacement p = PlacePicture({0, 0, 1178, 736}, 1600, 1000);
  const DrawnPicture drawn{p.Pixels(), p.scale};
  auto expected = [&](int32_t x, int32_t y, int32_t ox, int32_t oy) {
    const float inverse = 1.0f / drawn.scale;
    return StreamPoint{int32_t(float(x - drawn.rect.left) * inverse) + ox, int32_t(float(y - drawn.rect.top) * inverse) + oy};
  };
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{589, 368}, std::pair{1177, 735}}) {
    const std::optional<StreamPoint> m = MapToStream(drawn, x, y, 0, 0);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, expected(x, y, 0, 0));
  }
  EXPECT_EQ(*MapToStream(drawn, 1177, 735, 0, 0), (StreamPoint{1599, 998}));
  // The second screen of the partner starts at (640, 0).
  EXPECT_EQ(*MapToStream(drawn, 100, 50, 640, 0), (StreamPoint{expected(100, 50, 0, 0).x + 640, expected(100, 50, 0, 0).y}));
  // Left of the picture: negative and truncated toward zero, not floored.
  const DrawnPicture bars{{80, 0, 720, 400}, 1.0f};
  EXPECT_EQ(*MapToStream(bars, 10, 5, 0, 0), (StreamPoint{-70, 5}));
  const DrawnPicture half{{0, 0, 320, 200}, 0.5f};
  EXPECT_EQ(*MapToStream(half, 3, 3, 0, 0), (StreamPoint{6, 6}));
  const DrawnPicture third{{10, 0, 330, 200}, 3.0f};
  EXPECT_EQ(*MapToStream(third, 8, 2, 0, 0), (StreamPoint{0, 0}));  // -0.67 -> 0
  EXPECT_TRUE(bars.Contains(80, 0));
  EXPECT_FALSE(bars.Contains(720, 0));
  EXPECT_FALSE(bars.Contains(79, 10));
}

TEST(ViewerStreamGeometry, NoPictureMapsNowhere) {
  EXPECT_FALSE(MapToStream(DrawnPicture{{0, 0, 0, 0}, 0.0f}, 10, 10, 0, 0).has_value());
  EXPECT_FALSE(MapToStream(DrawnPicture{{0, 0, 10, 10}, std::numeric_limits<float>::quiet_NaN()}, 1, 1, 0, 0).has_value());
  // A result beyond 32 bits maps nowhere instead of wrapping.
  EXPECT_FALSE(MapToStream(DrawnPicture{{0, 0, 10, 10}, 1e-9f}, 1000, 0, 0, 0).has_value());
  EXPECT_FALSE(MapToStream(DrawnPicture{{0, 0, 10, 10}, 1.0f}, 1, 0, INT32_MAX, 0).has_value());
}

}  // namespace
}  // namespace torvix
