// What the encoder's change detection and cache look-up are built on: the row compare that finds
// a tile's first difference, and the tile hash read straight from the frame.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <vector>

#include "codec/TileHash.h"
#include "codec/VideoEncoderPixels.h"

namespace torvix {
namespace {

TEST(TileChangeScanTest, FirstDifferenceFindsTheFirstDifferingPixelAtEveryPosition) {
  // Every length up to a few wide steps, a difference at every position (in each byte of the
  // pixel, the alpha byte too) and a second one behind it, from aligned and unaligned starts.
  std::mt19937 random(1);
  std::vector<uint32_t> a(80), b;
  for (auto& p : a) p = random();
  std::vector<VectorWidth> widths{VectorWidth::k128};
  if (Avx2Available()) widths.push_back(VectorWidth::k256);
  for (VectorWidth width : widths) {
    for (int32_t start : {0, 1, 3}) {
      for (int32_t count = 0; count + start <= 72; ++count) {
        b = a;
        EXPECT_EQ(FirstDifference(a.data() + start, b.data() + start, count, width), count) << "equal, count " << count;
        for (int32_t at = 0; at < count; ++at) {
          b = a;
          b[size_t(start + at)] ^= 1u << (8 * (at % 4) + at % 8);
          if (at + 5 < count) b[size_t(start + at + 5)] ^= 0x80u;
          b[size_t(start + count)] ^= 1;  // past the end: never looked at
          ASSERT_EQ(FirstDifference(a.data() + start, b.data() + start, count, width), at)
              << "start " << start << " count " << count << (width == VectorWidth::k256 ? " AVX2" : "");
        }
      }
    }
  }
}

TEST(TileHashTest, EqualsXxh32OfTheJoinedRows) {
  // Full tiles and the clipped heights of a last tile row, inside frames of several pitches.
  std::mt19937 random(2);
  for (int32_t stride : {16, 17, 120, 1366}) {
    std::vector<uint32_t> frame(size_t(stride) * 20);
    for (auto& p : frame) p = random();
    for (int32_t rows = 1; rows <= 16; ++rows) {
      for (int32_t x : {0, stride - 16}) {
        std::vector<uint32_t> joined;
        for (int32_t y = 2; y < 2 + rows; ++y) {
          joined.insert(joined.end(), frame.begin() + y * stride + x, frame.begin() + y * stride + x + 16);
        }
        EXPECT_EQ(TileHash(frame.data() + 2 * stride + x, stride, rows), XXH32(joined.data(), joined.size() * 4, 0))
            << "stride " << stride << " rows " << rows << " x " << x;
      }
    }
  }
  const std::vector<uint32_t> zero(256, 0);  // an all-zero tile is not hash 0
  EXPECT_EQ(TileHash(zero.data(), 16, 16), XXH32(zero.data(), 1024, 0));
}

TEST(TileHashTest, RowsOfTilesHashLikeEachTileAlone) {
  // Every count of tiles up to two groups of eight and a rest, in any order of columns, one
  // of them twice, with every vector width this processor runs.
  std::mt19937 random(3);
  const int32_t stride = 16 * 20 + 3;
  std::vector<uint32_t> frame(size_t(stride) * 16);
  for (auto& p : frame) p = random();
  std::vector<VectorWidth> widths{VectorWidth::k128};
  if (Avx2Available()) widths.push_back(VectorWidth::k256);
  for (VectorWidth width : widths) {
    for (int32_t rows : {16, 5}) {
      for (size_t count = 0; count <= 19; ++count) {
        std::vector<int32_t> columns;
        for (size_t i = 0; i < count; ++i) columns.push_back(int32_t((i * 7 + 3) % 20));
        if (count > 2) columns[1] = columns[0];
        std::vector<uint32_t> hashes(count + 1, 0xDEADBEEFu);
        TileRowHashes(frame.data(), stride, rows, columns.data(), count, hashes.data(), width);
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(hashes[i], TileHash(frame.data() + columns[i] * 16, stride, rows))
              << "width " << int(width) << " rows " << rows << " count " << count << " tile " << i;
        }
        EXPECT_EQ(hashes[count], 0xDEADBEEFu) << "nothing written behind the last hash";
      }
    }
  }
}

}  // namespace
}  // namespace torvix
