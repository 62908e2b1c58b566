// Scroll positions, picture fitting, the profile picture's cut and the checks on picture sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/PictureGeometry.h"
#include "ui/ScrollMath.h"

namespace torvix {
namespace {

TEST(ScrollMath, RequestsMoveWithinTheRange) {
  // Content of 500 pixels in a client of 100: positions 1 (top) to 401 (last full page).
  const ScrollBarValues bar{1, 500, 100, 50, 250};
  EXPECT_EQ(LastScrollPosition(bar), 401);
  // An empty result means that the request moves nothing, which differs from a move held at the
  // end, such as a line back from 1 that returns 1. A page is 100: forward from 350 would reach
  // 450 and is held at 401, back from 50 would reach -50 and is held at 1. Thumb tracking takes
  // the bar's last value, 250, whatever the position.
  const struct {
    ScrollRequest request;
    int32_t position;
    std::optional<int32_t> expected;
  } cases[] = {
      {ScrollRequest::kLineForward, 50, 51},  {ScrollRequest::kLineBack, 50, 49},   {ScrollRequest::kLineBack, 1, 1},
      {ScrollRequest::kLineForward, 401, 401}, {ScrollRequest::kPageForward, 50, 150}, {ScrollRequest::kPageForward, 350, 401},
      {ScrollRequest::kPageBack, 50, 1},      {ScrollRequest::kThumbTrack, 50, 250}, {ScrollRequest::kToStart, 50, 1},
      {ScrollRequest::kToEnd, 50, 401},       {ScrollRequest::kThumbPosition, 50, std::nullopt},
      {ScrollRequest::kEndScroll, 50, std::nullopt},
  };
  for (const auto& c : cases) {
    ScrollBarValues b = bar;
    b.position = c.position;
    EXPECT_EQ(NextScrollPosition(c.request, b), c.expected) << static_cast<int>(c.request) << " from " << c.position;
  }
}

TEST(ScrollMath, ContentShorterThanThePageDoesNotScroll) {
  // The last position would be 80 - 100 + 1 = -19 and is raised to the minimum, 1, so both forward
  // requests stay there. Positions count from 1 but offsets from 0, hence the offset of 0.
  const ScrollBarValues bar{1, 80, 100, 1, 1};
  EXPECT_EQ(LastScrollPosition(bar), 1);
  EXPECT_EQ(NextScrollPosition(ScrollRequest::kLineForward, bar), 1);
  EXPECT_EQ(NextScrollPosition(ScrollRequest::kPageForward, bar), 1);
  EXPECT_EQ(ContentOffset(bar), 0);
}

// The scale is the smaller of the two side ratios, so the whole picture shows. For 256 x 128 in
// 100 x 100 that is 100 / 256, giving 100 x 50 with the spare 50 split into y = 25.
TEST(PictureGeometry, FitsCentredAtTheLargerScale) {
  const FittedPicture wide = FitPicture(256, 128, 100, 100);
  EXPECT_FLOAT_EQ(wide.x, 0);
  EXPECT_FLOAT_EQ(wide.y, 25);
  EXPECT_FLOAT_EQ(wide.width, 100);
  EXPECT_FLOAT_EQ(wide.height, 50);
  const FittedPicture small = FitPicture(16, 32, 128, 128);  // enlarged
  EXPECT_FLOAT_EQ(small.x, 32);
  EXPECT_FLOAT_EQ(small.y, 0);
  EXPECT_FLOAT_EQ(small.width, 64);
  EXPECT_FLOAT_EQ(small.height, 128);
  // A zero side has no ratio to divide by, so the result is an empty picture.
  const FittedPicture none = FitPicture(0, 10, 100, 100);
  EXPECT_FLOAT_EQ(none.width, 0);
}

// The offset on the longer side is half the surplus, truncated: 300 x 161 leaves 139, so x = 69; 3
// x 1000 leaves 997, so y = 498.
TEST(PictureGeometry, ProfileSquareIsTheCentredShorterSide) {
  const struct {
    uint32_t width;
    uint32_t height;
    SquareCut expected;
  } cases[] = {
      {300, 200, {50, 0, 200}},  // the 192 x 128 scaling's square from x = 32, before scaling
      {200, 300, {0, 50, 200}},    {300, 161, {69, 0, 161}}, {1, 1, {0, 0, 1}},
      {20000, 2, {9999, 0, 2}},    {128, 128, {0, 0, 128}},  {3, 1000, {0, 498, 3}},
  };
  for (const auto& c : cases) {
    const SquareCut cut = CentreSquare(c.width, c.height);
    EXPECT_EQ(cut.x, c.expected.x) << c.width << "x" << c.height;
    EXPECT_EQ(cut.y, c.expected.y) << c.width << "x" << c.height;
    EXPECT_EQ(cut.side, c.expected.side) << c.width << "x" << c.height;
    EXPECT_LE(cut.x + cut.side, c.width);
    EXPECT_LE(cut.y + cut.side, c.height);
  }
}

// Four bytes per pixel, with no value when a side is zero or the total passes 32 bits. 0x40000000
// * 4 is exactly 2^32, which would wrap to 0 in 32-bit arithmetic.
TEST(PictureGeometry, BitmapBytesFitIn32Bits) {
  EXPECT_EQ(Bitmap32Bytes(128, 128), 65536u);
  EXPECT_EQ(Bitmap32Bytes(20000, 20000), 1600000000u);
  EXPECT_FALSE(Bitmap32Bytes(70000, 70000));
  EXPECT_FALSE(Bitmap32Bytes(0x40000000, 1)) << "the row alone is 2^32 bytes";
  EXPECT_FALSE(Bitmap32Bytes(0xFFFFFFFF, 0xFFFFFFFF));
  EXPECT_FALSE(Bitmap32Bytes(0, 10));
  EXPECT_FALSE(Bitmap32Bytes(10, 0));
}

// Builds 33 bytes: signature, chunk length 13, "IHDR", the two sizes, five format bytes and a zero
// CRC, then zero padding up to totalSize. There is no image data, so it suits only code that reads
// the header.
std::vector<uint8_t> PngStart(uint32_t width, uint32_t height, size_t totalSize = 33) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {width, height}) {
    // PNG stores numbers with the high byte first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
  }
  png.insert(png.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // depth, colour type, methods, CRC
  png.resize(std::max(png.size(), totalSize));
  return png;
}

TEST(PictureGeometry, PngDimensionsFromTheLeadingHeader) {
  std::vector<uint8_t> png = PngStart(300, 161);
  const auto size = ReadPngDimensions(png.data(), png.size());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 300u);
  EXPECT_EQ(size->height, 161u);

  // The width ends at byte 20, so here it is complete but the height is missing.
  EXPECT_FALSE(ReadPngDimensions(png.data(), 20)) << "cut inside the header";
  EXPECT_FALSE(ReadPngDimensions(nullptr, 0));
  // Each bad copy starts from the good header and changes one byte, so a refusal can come only
  // from that field.
  std::vector<uint8_t> bad = png;
  bad[1] = 'X';
  EXPECT_FALSE(ReadPngDimensions(bad.data(), bad.size())) << "signature";
  bad = png;
  bad[12] = 'i';
  EXPECT_FALSE(ReadPngDimensions(bad.data(), bad.size())) << "IHDR must come first";
  bad = png;
  bad[11] = 14;
  EXPECT_FALSE(ReadPngDimensions(bad.data(), bad.size())) << "IHDR length";
  // Well formed, but a zero width is refused as well.
  const std::vector<uint8_t> empty = PngStart(0, 5);
  EXPECT_FALSE(ReadPngDimensions(empty.data(), empty.size()));
  const std::string bmp = "BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x20\0";
  EXPECT_FALSE(ReadPngDimensions(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size()));
}

// Both limits are inclusive: 1024 pixels a side and 100000 bytes. The last row is a 100-byte file
// that claims 70000 x 70000, so a small file alone is not enough. The accepted rows hold just a
// header and zeros, which shows that the check does not decode the picture.
TEST(PictureGeometry, PartnerPicturesAreSmallPngFiles) {
  const struct {
    uint32_t width;
    uint32_t height;
    size_t bytes;
    bool accepted;
  } cases[] = {
      {128, 128, 5000, true},   {1024, 1024, 100000, true}, {1025, 1, 5000, false},
      {1, 1025, 5000, false},   {128, 128, 100001, false},  {70000, 70000, 100, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> png = PngStart(c.width, c.height, c.bytes);
    EXPECT_EQ(CheckPartnerPicture(png.data(), png.size()).has_value(), c.accepted)
        << c.width << "x" << c.height << ", " << c.bytes << " bytes";
  }
}

}  // namespace
}  // namespace torvix
