/*
 * Tests turn Y, U and V planes into 32-bit pixels, then send VP8 pictures through a decoder
 * context. ConvertOne, a 1 x 1 conversion, supplies the wanted pixel for later checks, so the
 * converter itself is first compared with fixed colours and with test::ReferencePixel. The context
 * tests read two pictures from an IVF file; Feed appends the bytes of one and decodes them, and
 * ExpectQuadrants compares the output. A context must pass Init before it takes bytes, and it
 * keeps its last picture when a decode fails.
 */
#include "codec/Vp8DecoderContext.h"
#include "codec/Vp8StreamDecoder.h"

#include "tests/codec/Vp8Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace torvix {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// The three fields serve as 1 x 1 planes with stride 1, so each colour goes through the same
// converter as a whole picture.
uint32_t ConvertOne(Yuv p) {
  uint32_t out = 0;
  ConvertI420ToBgra(&p.y, 1, &p.u, 1, &p.v, 1, 1, 1, &out, 1);
  return out;
}

TEST(ConvertI420ToBgra, KnownColours) {
  // White worked through in 8.8 fixed point: (298 * (235 - 16) + 128) >> 8 = 65390 >> 8 = 255.
  // Blue of the green entry: (298 * 129 + 128 - 516 * 74) >> 8 = 386 >> 8 = 1.
  const struct { Yuv in; uint32_t out; } cases[] = {
      {{16, 128, 128}, 0xFF000000},   // black
      {{235, 128, 128}, 0xFFFFFFFF},  // white
      {{0, 128, 128}, 0xFF000000},    // below black clamps
      {{81, 90, 240}, 0xFFFF0000},    // red: B and G clamp at 0
      {{145, 54, 34}, 0xFF00FF01},    // green (blue rounds to 1)
      {{41, 240, 110}, 0xFF0000FF},   // blue
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertOne(c.in), c.out) << int(c.in.y) << "/" << int(c.in.u) << "/" << int(c.in.v);
  }
}

TEST(ConvertI420ToBgra, ChromaIsSharedByTwoByTwoPixelsAndStridesAreHonoured) {
  // 3 x 3 pixels: the chroma planes are 2 x 2; every plane row carries padding.
  const uint8_t y[3 * 8] = {235, 235, 235, 0, 0, 0, 0, 0,  235, 235, 235, 0, 0, 0, 0, 0,
                            235, 235, 235, 0, 0, 0, 0, 0};
  // Each chroma row is two cells and two bytes of padding. The 9s would tint the pixels if the
  // converter took the width for the stride.
  const uint8_t u[2 * 4] = {128, 240, 9, 9, 54, 128, 9, 9};
  const uint8_t v[2 * 4] = {128, 110, 9, 9, 34, 128, 9, 9};
  uint32_t out[3 * 5];
  for (uint32_t& p : out) p = 0x12345678;
  ConvertI420ToBgra(y, 8, u, 4, v, 4, 3, 3, out, 5);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Pixel row 2, column 2 reads cell 1 * 4 + 1 = 5, the neutral 128/128; the odd last row and
      // column have a chroma cell to themselves.
      const int cell = (row / 2) * 4 + col / 2;
      EXPECT_EQ(out[row * 5 + col], ConvertOne({235, u[cell], v[cell]})) << row << "," << col;
    }
    EXPECT_EQ(out[row * 5 + 3], 0x12345678u);  // past the width nothing is written
  }
}

TEST(ConvertI420ToBgra, EveryColourAndRowWidthGivesTheReferencePixels) {
  // For each v: rows of every y (two pixels each) over every u (one chroma row each), so all
  // 16.7 million colours go through; then row widths that leave a tail of every length.
  constexpr int kWidth = 512, kHeight = 512;
  std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * (kHeight / 2)), v(u.size());
  for (int row = 0; row < kHeight; ++row) {
    // Columns 2k and 2k + 1 both hold y = k and share chroma column k, so 512 columns cover the
    // 256 luma values.
    for (int col = 0; col < kWidth; ++col) y[size_t(row) * kWidth + size_t(col)] = uint8_t(col / 2);
  }
  for (int row = 0; row < kHeight / 2; ++row) {
    // Chroma row r serves pixel rows 2r and 2r + 1, so the pixel at row, col has y = col / 2 and u
    // = row / 2.
    for (int col = 0; col < kWidth / 2; ++col) u[size_t(row) * (kWidth / 2) + size_t(col)] = uint8_t(row);
  }
  std::vector<uint32_t> out(y.size());
  for (int vValue = 0; vValue < 256; ++vValue) {
    std::fill(v.begin(), v.end(), uint8_t(vValue));
    ConvertI420ToBgra(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, kWidth, kHeight, out.data(), kWidth);
    for (int row = 0; row < kHeight; ++row) {
      // The step of 2 checks one pixel of each equal pair; both rows of a chroma row are still
      // compared.
      for (int col = 0; col < kWidth; col += 2) {
        ASSERT_EQ(out[size_t(row) * kWidth + size_t(col)], test::ReferencePixel(col / 2, row / 2, vValue))
            << "y " << col / 2 << " u " << row / 2 << " v " << vValue;
      }
    }
  }
  for (int width = 1; width <= 17; ++width) {
    std::vector<uint32_t> narrow(size_t(width) * 3, 0x12345678);
    // Luma starts at column 101 and chroma at column 70, so the rows do not begin on a round
    // offset. Pixels still pair up from the first output column. The v plane keeps 255 from the
    // last round of the loop above, which is why the reference uses that constant.
    ConvertI420ToBgra(y.data() + 101, kWidth, u.data() + 70, kWidth / 2, v.data(), kWidth / 2, width, 3, narrow.data(),
                      width);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < width; ++col) {
        ASSERT_EQ(narrow[size_t(row) * size_t(width) + size_t(col)],
                  test::ReferencePixel(y[size_t(row) * kWidth + 101 + size_t(col)],
                                       u[size_t(row / 2) * (kWidth / 2) + 70 + size_t(col / 2)], 255))
            << "width " << width << " at " << col << "," << row;
      }
    }
  }
}

// The stream written by make_vp8_fixture.py: two 64 x 48 pictures of four flat quadrants.
constexpr int kWidth = 64, kHeight = 48;
constexpr Yuv kQuadrants[4] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}};
// Indexes into kQuadrants in the order top left, top right, bottom left, bottom right. Every
// quadrant changes colour between the two pictures, so a stale output cannot pass for the second
// one.
constexpr int kOrder[2][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}};

std::vector<std::string> ReadIvfFrames() { return test::ReadIvfFrames("vp8-quadrants.ivf"); }

// The quadrant borders come from the stream's size, not from width and height, so a smaller output
// must show a crop and not a scaled picture. The stride counts pixels.
void ExpectQuadrants(const uint32_t* pixels, int stride, int width, int height, int picture) {
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Picture 1 at row 30, column 10: index 1 * 2 + 0 = 2, kOrder[1][2] = 3, the colour {145,
      // 54, 34}.
      const uint32_t want = ConvertOne(kQuadrants[kOrder[picture][(row >= kHeight / 2) * 2 + (col >= kWidth / 2)]]);
      const uint32_t got = pixels[row * stride + col];
      for (int shift = 0; shift < 32; shift += 8) {
        // The coder is lossy; flat areas come back within a step or two.
        ASSERT_LE(std::abs(int((want >> shift) & 255) - int((got >> shift) & 255)), 3)
            << "picture " << picture << " at " << col << "," << row;
      }
    }
  }
}

bool Feed(Vp8DecoderContext& ctx, const std::string& frame, size_t chunks) {
  // Rounding up gives at most `chunks` pieces and a step of at least 1 for a frame with bytes in
  // it; a step of 0 would never end the loop. 100 bytes in 3 chunks go out as 34, 34 and 32.
  const size_t step = (frame.size() + chunks - 1) / chunks;
  for (size_t pos = 0; pos < frame.size(); pos += step) {
    if (!ctx.Append(reinterpret_cast<const uint8_t*>(frame.data()) + pos, std::min(step, frame.size() - pos))) {
      return false;
    }
  }
  return ctx.DecodeCollected();
}

TEST(Vp8DecoderContext, DecodesChunkedPicturesIntoPixels) {
  const auto frames = ReadIvfFrames();
  ASSERT_EQ(frames.size(), 2u);
  Vp8DecoderContext ctx;
  ASSERT_TRUE(ctx.Init("VP80", kWidth, kHeight, 0, 0));
  ASSERT_TRUE(Feed(ctx, frames[0], 3));
  ExpectQuadrants(ctx.Output(), kWidth, kWidth, kHeight, 0);
  // A decode uses up the collected bytes; otherwise the second picture would be appended to the
  // first.
  EXPECT_EQ(ctx.CollectedBytes(), 0u);
  ASSERT_TRUE(Feed(ctx, frames[1], 1));
  ExpectQuadrants(ctx.Output(), kWidth, kWidth, kHeight, 1);
}

TEST(Vp8DecoderContext, AFailedDecodeLeavesThePictureUnchanged) {
  const auto frames = ReadIvfFrames();
  ASSERT_EQ(frames.size(), 2u);
  Vp8DecoderContext ctx;
  ASSERT_TRUE(ctx.Init("VP80", kWidth, kHeight, 0, 0));
  ASSERT_TRUE(Feed(ctx, frames[0], 1));
  // A copy, because Output() points at pixels the context owns and may write to in the calls
  // below.
  const std::vector<uint32_t> before(ctx.Output(), ctx.Output() + kWidth * kHeight);

  EXPECT_FALSE(ctx.DecodeCollected());  // nothing collected: libvpx refuses the call
  EXPECT_NE(ctx.LastError(), 0);
  const std::string garbage(40, '\x5a');
  EXPECT_FALSE(Feed(ctx, garbage, 1));
  std::string truncated = frames[1].substr(0, 8);
  EXPECT_FALSE(Feed(ctx, truncated, 1));
  EXPECT_EQ(std::vector<uint32_t>(ctx.Output(), ctx.Output() + kWidth * kHeight), before);
}

TEST(Vp8DecoderContext, AStreamOfAnotherSizeIsConvertedOnlyWhereBothOverlap) {
  const auto frames = ReadIvfFrames();
  ASSERT_EQ(frames.size(), 2u);
  // The three sizes are smaller both ways, wider but lower, and narrower but taller than the 64 x
  // 48 stream.
  for (const auto& [w, h] : {std::pair{32, 20}, std::pair{100, 30}, std::pair{16, 100}}) {
    Vp8DecoderContext ctx;
    ASSERT_TRUE(ctx.Init("VP80", w, h, 0, 0));
    ASSERT_TRUE(Feed(ctx, frames[0], 1)) << w << "x" << h;
    ExpectQuadrants(ctx.Output(), w, std::min(w, kWidth), std::min(h, kHeight), 0);
    // Pixels the stream does not cover stay as they were (zero).
    if (w > kWidth) {
      EXPECT_EQ(ctx.Output()[w - 1], 0u);
    }
    if (h > kHeight) {
      EXPECT_EQ(ctx.Output()[size_t(h - 1) * w], 0u);
    }
  }
}

TEST(Vp8DecoderContext, RefusesHostileSetUpAndOversizedInput) {
  // Zero, a negative side, one past the largest side, a pixel count of 2^32 that 32 bits cannot
  // hold, and another codec's code.
  const struct { const char* fourcc; int w, h; } bad[] = {
      {"VP80", 0, 10}, {"VP80", 10, -1}, {"VP80", Vp8DecoderContext::kMaxSide + 1, 10},
      {"VP80", 65536, 65536}, {"VP90", 64, 48},
  };
  for (const auto& b : bad) {
    Vp8DecoderContext ctx;
    EXPECT_FALSE(ctx.Init(b.fourcc, b.w, b.h, 0, 0)) << b.w << "x" << b.h;
    EXPECT_NE(ctx.LastError(), 0);
    EXPECT_FALSE(ctx.IsReady());
    const uint8_t byte = 0;
    // After a refused Init the context must turn down the later calls as well.
    EXPECT_FALSE(ctx.Append(&byte, 1));
    EXPECT_FALSE(ctx.DecodeCollected());
  }
  Vp8DecoderContext ctx;
  ASSERT_TRUE(ctx.Init("VP80", 4, 2, 0, 0));  // collects at most 4 x 2 x 8 bytes
  const std::vector<uint8_t> bytes(65, 1);
  EXPECT_TRUE(ctx.Append(bytes.data(), 60));
  // 60 + 5 = 65 is over the limit of 64. The refused bytes are not counted, so the next 4 fit and
  // fill it exactly.
  EXPECT_FALSE(ctx.Append(bytes.data(), 5));
  EXPECT_TRUE(ctx.Append(bytes.data(), 4));
  EXPECT_EQ(ctx.CollectedBytes(), 64u);
}

TEST(Vp8StreamDecoder, HoldsAnEmptyPictureOfTheScreenSize) {
  Vp8StreamDecoder decoder(40, 30);
  ASSERT_EQ(decoder.Width(), 40);
  ASSERT_EQ(decoder.Height(), 30);
  for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(decoder.Picture()[i], 0u);
  EXPECT_TRUE(decoder.ChangedRects().empty());
  Vp8StreamDecoder hostile(70000, 70000);
  // A constructor returns no result, so a width of 0 is how the refused size shows.
  EXPECT_EQ(hostile.Width(), 0);
}

}  // namespace
}  // namespace torvix
