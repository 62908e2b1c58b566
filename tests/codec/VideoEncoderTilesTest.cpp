#include "codec/VideoEncoderTiles.h"

#include "codec/BitStream.h"
#include "codec/HuffmanCoder.h"
#include "tests/codec/ReferenceTileCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace torvix {
namespace {

using test::CodeReferenceTile;
using test::ReferenceTile;

uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

TEST(VideoEncoderTilesTest, QuantiseLevelRoundsHalfUpWithinTheLevels) {
  struct Case {
    int value, levels, level;
  } cases[] = {
      {0, 16, 0},   {7, 16, 0},   {8, 16, 1},  // 8 / 16 = 0.5 goes up
      {255, 16, 16},                            // 15.94 rounds to the top level
      {42, 3, 0},   {43, 3, 1},                 // 256 / 3 is inexact: 0.492 and 0.504
      {128, 1, 1},  {127, 1, 0},  {255, 127, 127}, {2, 127, 1}, {1, 127, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuantiseLevel(c.value, c.levels), c.level) << c.value << " with " << c.levels << " levels";
  }
}

TEST(VideoEncoderTilesTest, LinearLevelsEqualTheQuantiserForEveryLevelCount) {
  // The vector kernels compute (v x n + rounding) >> 8; for every level count the stream can
  // have, the rounding the quantiser chose must give QuantiseLevel for every value.
  for (int n = 1; n <= 127; ++n) {
    const TileQuantiser quantiser(n, 128 - n, true);
    for (const auto& [linear, levels] : {std::pair{quantiser.LumaLinear(), n}, {quantiser.ChromaLinear(), 128 - n}}) {
      ASSERT_EQ(linear.levels, levels);
      for (int v = 0; v < 256; ++v) {
        ASSERT_EQ((v * linear.levels + linear.rounding) >> 8, QuantiseLevel(v, levels)) << v << " with " << levels;
      }
    }
  }
}

TEST(VideoEncoderTilesTest, ColourConversionShiftsNegativeValuesDownwards) {
  struct Case {
    int r, g, b;
    TileColour yuv;
  } cases[] = {
      {0, 0, 0, {16, 128, 128}},
      {255, 255, 255, {235, 128, 128}},
      {255, 0, 0, {81, 90, 239}},   // Cb intermediate -9690: -38 rather than the truncated -37
      {0, 255, 0, {144, 54, 34}},   // -18870 and -23970
      {1, 54, 36, {46, 127, 106}},  // Cb intermediate -2: -1, not 0
  };
  for (const Case& c : cases) {
    const TileColour got = ConvertColour(c.r, c.g, c.b);
    EXPECT_EQ(got.y, c.yuv.y) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(got.cb, c.yuv.cb) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(got.cr, c.yuv.cr) << c.r << "," << c.g << "," << c.b;
  }
}

struct CodedTile {
  std::unique_ptr<TileSymbols> symbols = std::make_unique<TileSymbols>();
  std::vector<uint32_t> histogram = std::vector<uint32_t>(65536, 0);
  std::vector<uint16_t> Channel(int k) const {
    return {symbols->channel[k], symbols->channel[k] + symbols->count[k]};
  }
};

CodedTile CodeTile(const std::vector<uint32_t>& frame, int stride, int width, int height, const TileRect& rect,
                   int l, int c, bool cs) {
  CodedTile tile;
  const TileQuantiser quantiser(l, c, cs);
  EncodeTileSymbols(frame.data(), stride, width, height, rect, quantiser, *tile.symbols, tile.histogram.data());
  return tile;
}

// Blocks of flat colour with noisy edges, like windows and text: long runs and short ones.
std::vector<uint32_t> DesktopLikeFrame(int stride, int height, std::mt19937& random) {
  std::vector<uint32_t> frame(size_t(stride) * height);
  std::uniform_int_distribution<int> byte(0, 255);
  const uint32_t colours[3] = {Rgb(byte(random), byte(random), byte(random)), Rgb(240, 240, 240), Rgb(0, 0, 0)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x) {
      const int choice = (x / 7 + y / 5) % 5;
      frame[size_t(y) * stride + x] = choice < 3 ? colours[choice] : Rgb(byte(random), byte(random), byte(random));
    }
  }
  return frame;
}

TEST(VideoEncoderTilesTest, SymbolsEqualThePlainCodingEverywhereOnTheScreen) {
  std::mt19937 random(7);
  struct Screen {
    int width, height, stride;
  } screens[] = {{53, 37, 56}, {16, 16, 16}, {6, 21, 8}, {2, 2, 2}, {70, 52, 70}};
  struct Levels {
    int l, c;
    bool cs;
  } levels[] = {{16, 16, true}, {16, 16, false}, {32, 8, true}, {1, 127, false}, {127, 1, true}, {5, 3, true},
                {93, 99, true}, {123, 105, false}};  // the last four round other than by 128
  for (const Screen& s : screens) {
    const std::vector<uint32_t> frame = DesktopLikeFrame(s.stride, s.height, random);
    for (const Levels& lv : levels) {
      for (int ty = 0; ty * 16 < s.height; ++ty) {
        for (int tx = 0; tx * 16 < s.width; ++tx) {
          const TileRect rect{tx * 16, ty * 16, std::min(tx * 16 + 16, s.width), std::min(ty * 16 + 16, s.height)};
          const ReferenceTile want = CodeReferenceTile(frame, s.stride, s.width, s.height, rect, lv.l, lv.c, lv.cs);
          const CodedTile got = CodeTile(frame, s.stride, s.width, s.height, rect, lv.l, lv.c, lv.cs);
          SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " tile " << tx << "," << ty << " l=" << lv.l
                                          << " c=" << lv.c << " cs=" << lv.cs);
          for (int k = 0; k < 3; ++k) EXPECT_EQ(got.Channel(k), want.channel[k]) << "channel " << k;
          EXPECT_EQ(got.histogram, want.histogram);
        }
      }
    }
  }
}

TEST(VideoEncoderTilesTest, SubsampledNarrowTileHasTwoCellsPerCellRow) {
  // The last tile column of a 22-pixel-wide screen is 6 pixels wide.
  std::mt19937 random(3);
  const std::vector<uint32_t> frame = DesktopLikeFrame(22, 16, random);
  const TileRect rect{16, 0, 22, 16};
  const CodedTile sub = CodeTile(frame, 22, 22, 16, rect, 127, 127, true);
  const CodedTile full = CodeTile(frame, 22, 22, 16, rect, 127, 127, false);
  auto samples = [](const std::vector<uint16_t>& ch) {
    size_t n = 0;
    size_t i = 0;
    while (ch.at(i) != 65534) {
      const bool escape = ch[i] == 255;  // 2m + 1 with m = 127
      n += escape ? ch.at(i + 1) : 1;
      i += escape ? 3 : 1;
    }
    return n;
  };
  EXPECT_EQ(samples(sub.Channel(0)), 6u * 16u);
  EXPECT_EQ(samples(sub.Channel(1)), 2u * 4u);
  EXPECT_EQ(samples(sub.Channel(2)), 2u * 4u);
  EXPECT_EQ(samples(full.Channel(1)), 6u * 16u);
}

TEST(VideoEncoderTilesTest, RunsOfElevenOrMoreBecomeTheEscapeTriple) {
  // One row of equal pixels: the first sample, then width - 1 repeats of the symbol m.
  struct Case {
    int width;
    std::vector<uint16_t> luma;
  } cases[] = {
      {11, {2 + 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 65534}},  // ten repeats written out
      {12, {2 + 16, 33, 11, 16, 65534}},                              // eleven: escape 2m + 1, 11, m
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> frame(size_t(c.width), Rgb(20, 20, 20));  // Y 33: level 2 of 16
    const CodedTile got = CodeTile(frame, c.width, c.width, 1, TileRect{0, 0, c.width, 1}, 16, 16, false);
    EXPECT_EQ(got.Channel(0), c.luma) << c.width;
    EXPECT_EQ(got.histogram[65534], 3u);
  }
}

TEST(VideoEncoderTilesTest, PackedStreamsEqualTheBitWritersCodes) {
  // Codes of every length from 1 to 32 bits, streams that end on a byte boundary and
  // streams that end inside a byte, and the longest stream of all (257 codes of 32 bits per
  // channel), packed into exactly the room a stream may take.
  std::mt19937 random(12);
  std::vector<HuffmanCode> codes(65536);
  for (uint32_t s = 0; s < 65536; ++s) {
    const auto length = static_cast<uint8_t>(1 + s % 32);
    codes[s] = {static_cast<uint32_t>(random()) & LowBitMask(length), length};
  }
  for (int round = 0; round < 302; ++round) {
    auto symbols = std::make_unique<TileSymbols>();
    for (int k = 0; k < 3; ++k) {
      const bool longest = round >= 300;
      symbols->count[k] = static_cast<uint16_t>(longest ? 257 : 1 + random() % (round < 100 ? 4 : 257));
      for (uint16_t i = 0; i < symbols->count[k]; ++i) {
        const uint32_t s = longest ? 31 + 32 * (random() % 2000) + (round == 301 && i == 0 ? 1 : 0)
                           : round % 3 == 0 ? (random() % 4) * 8
                                            : random() % 65536;
        symbols->channel[k][i] = static_cast<uint16_t>(s);
      }
    }
    std::vector<uint8_t> want;
    BitWriter bits;
    for (int k = 0; k < 3; ++k)
      for (uint16_t i = 0; i < symbols->count[k]; ++i) {
        bits.Put(want, codes[symbols->channel[k][i]].code, codes[symbols->channel[k][i]].length);
      }
    bits.Flush(want);
    std::vector<uint8_t> got(kMaxTileStreamBytes, 0xAA);
    got.resize(PackTileSymbols(*symbols, codes.data(), got.data()));
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
}  // namespace torvix
