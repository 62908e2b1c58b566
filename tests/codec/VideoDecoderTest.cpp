/*
 * Checks the video decoder bottom up: first the colour tables, the grouping of map entries into
 * blocks and the clipping of blocks, then whole frames. A frame test fills a TileFrame, turns it
 * into bytes with Encode, feeds them through Screen and compares the picture, the changed
 * rectangles and the block pool with expected values. Cached tiles come from patterns written
 * straight into the pool, new tiles from lists of levels checked against ReferencePixel. Frames
 * build on the state left by earlier ones, as moved blocks read the previous picture and cached
 * tiles read the pool.
 */
#include "codec/VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "codec/VideoDecoderTiles.h"
#include "core/Log.h"
#include "tests/codec/ReferencePixel.h"
#include "tests/codec/TileFrameBuilder.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::TileForLevels;
using test::TileFrame;
using test::TileSymbols;

const EncodingParams kSubsampled(16, 16, true, false);
const EncodingParams kFullChroma(16, 16, false, false);
// Added to each sample to make its symbol, so a difference of -16 to 16 becomes 0 to 32 and the
// run escape follows at 33.
constexpr int kM = 16;  // max(l, c) of both

using test::ReferencePixel;

TEST(TileColourTables, MatchThePerPixelReconstructionForEveryLevel) {
  const EncodingParams cases[] = {kSubsampled, kFullChroma, {32, 32, false, false}, {127, 3, true, false},
                                  {3, 127, false, false}, {7, 5, true, false}, {1, 1, true, false}};
  for (const EncodingParams& p : cases) {
    const TileColourTables tables(p);
    // Levels run up to and including the level count: 16 luma levels mean 17 values, 0 to 16.
    for (int y = 0; y <= p.lumaLevels; ++y) {
      for (int cb = 0; cb <= p.chromaLevels; ++cb) {
        for (int cr = 0; cr <= p.chromaLevels; ++cr) {
          ASSERT_EQ(tables.Pixel(y, cb, cr), ReferencePixel(y, cb, cr, p))
              << int(p.lumaLevels) << "/" << int(p.chromaLevels) << "/" << p.chromaSubsampling << " at " << y << ","
              << cb << "," << cr;
        }
      }
    }
  }
}

TEST(TileColourTables, ChromaDistanceTruncatesTowardZero) {
  // The rows fit value minus 127.5 with the fraction dropped: 200 gives 72.5 and so 72, 64 gives
  // -63.5 and so -63. Rounding down instead would turn 127 into -1.
  const struct { int value, distance; } cases[] = {{128, 0}, {127, 0}, {200, 72}, {0, -127}, {255, 127}, {64, -63}};
  for (const auto& c : cases) EXPECT_EQ(TileColourTables::ChromaDistance(c.value), c.distance) << c.value;
}

// Writes the blocks as text, "index:type x size@x0,y0-x1,y1" without the inner spaces and with a
// blank after each, so blanks count blocks. The index is row * across + column in screen tiles:
// with the default of 100, 109 is row 1, column 9, and with 7 across, column 5 of row 2 is 19.
std::string Blocks(const std::vector<uint8_t>& map, uint32_t w, uint32_t h, uint32_t col0 = 0, uint32_t row0 = 0,
                   uint32_t across = 100) {
  std::vector<DecodedBlock> blocks;
  std::vector<uint8_t> visited;
  ExpandBlockMap(map.data(), w, h, col0, row0, across, blocks, visited);
  std::string s;
  for (const DecodedBlock& b : blocks) {
    s += std::to_string(b.tileIndex) + ":" + std::to_string(b.type) + "x" + std::to_string(b.size) + "@" +
         std::to_string(b.x0) + "," + std::to_string(b.y0) + "-" + std::to_string(b.x1) + "," + std::to_string(b.y1) +
         " ";
  }
  return s;
}

TEST(ExpandBlockMap, GroupsMovedTilesIntoSquares) {
  // 10 x 3 tiles, all moved with one offset: three 3 x 3 squares, then the last column alone.
  EXPECT_EQ(Blocks(std::vector<uint8_t>(30, 3), 10, 3),
            "0:3x3@0,0-48,48 3:3x3@48,0-96,48 6:3x3@96,0-144,48 9:3x1@144,0-160,16 109:3x1@144,16-160,32 "
            "209:3x1@144,32-160,48 ");
  // A 9 x 9 box: one 8 x 8 square, then single tiles along the right and bottom.
  const std::string nine = Blocks(std::vector<uint8_t>(81, 4), 9, 9);
  EXPECT_EQ(nine.substr(0, 18), "0:4x8@0,0-128,128 ");
  // The square stops at 8 tiles a side although the ninth row and column match too. That leaves 81
  // - 64 = 17 single tiles: 9 down the right side and 8 more along the bottom.
  EXPECT_EQ(std::count(nine.begin(), nine.end(), ' '), 1 + 9 + 8);
  const struct { std::vector<uint8_t> map; uint32_t w, h; const char* blocks; } cases[] = {
      // Types 1 and 2 stay single; 0 is skipped; a different moved type stops the ring.
      {{1, 2, 0, 3}, 2, 2, "0:1x1@0,0-16,16 1:2x1@16,0-32,16 101:3x1@16,16-32,32 "},
      {{3, 3, 3, 4}, 2, 2, "0:3x1@0,0-16,16 1:3x1@16,0-32,16 100:3x1@0,16-16,32 101:4x1@16,16-32,32 "},
      // A 2 x 2 square, then the ring to 3 fails on the corner, which is left alone.
      {{5, 5, 5, 5, 5, 5, 5, 5, 0}, 3, 3,
       "0:5x2@0,0-32,32 2:5x1@32,0-48,16 102:5x1@32,16-48,32 200:5x1@0,32-16,48 201:5x1@16,32-32,48 "},
      // Tiles already taken by a square are not taken again by the next.
      {{3, 3, 3, 3, 3, 3}, 3, 2, "0:3x2@0,0-32,32 2:3x1@32,0-48,16 102:3x1@32,16-48,32 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocks(c.map, c.w, c.h), c.blocks);
  // The tile index and rectangle are in screen tiles: a box starting at column 5, row 2.
  EXPECT_EQ(Blocks({1}, 1, 1, 5, 2, 7), "19:1x1@80,32-96,48 ");
}

TEST(ClipBlockToBox, CutsToTheInclusiveBox) {
  const DecodedBlock block{0, 16, 16, 64, 64, 3, 3};
  // The box includes its last pixel while a block ends before its own, so a right edge of 40
  // becomes 41. The bottom stays 64, since the box reaches further down than the block.
  EXPECT_EQ(ClipBlockToBox(block, 20, 0, 40, 100), (BlockRect{20, 16, 41, 64}));
  EXPECT_EQ(ClipBlockToBox(block, 0, 0, 1000, 1000), (BlockRect{16, 16, 64, 64}));
}

// ---- Decoding whole frames ----

struct Screen {
  explicit Screen(int w, int h, const EncodingParams& p = kSubsampled)
      : decoder(std::make_unique<VideoDecoder>(ScreenInfo{0, 0, 0, w, h}, p, pool)) {}
  // Must stay declared before the decoder: members are constructed in this order and destroyed in
  // reverse, so the pool exists for as long as the decoder does.
  BlockPool pool;
  std::unique_ptr<VideoDecoder> decoder;

  // Feeds the frame in up to `slices` pieces, rounding the piece size up: 10 bytes in 4 slices go
  // in as 3, 3, 3 and 1. An empty frame appends nothing and goes straight to DecodeFrame. The
  // results of AppendInput are not looked at, because a refused append also makes DecodeFrame
  // return false.
  bool Decode(const std::vector<uint8_t>& bytes, size_t slices = 1) {
    const size_t step = std::max<size_t>(1, (bytes.size() + slices - 1) / slices);
    for (size_t pos = 0; pos < bytes.size(); pos += step) {
      decoder->AppendInput(bytes.data() + pos, std::min(step, bytes.size() - pos));
    }
    return decoder->DecodeFrame();
  }
  uint32_t At(int x, int y) const { return decoder->Picture()[y * decoder->Width() + x]; }
  // Returns a copy, so a test can hold on to it and compare it with the picture after a later
  // decode.
  std::vector<uint32_t> Picture() const {
    return {decoder->Picture(), decoder->Picture() + decoder->Width() * decoder->Height()};
  }
};

// A tile of distinct pixels for the cache: value = seed << 16 | row << 8 | column.
void StorePattern(BlockPool& pool, uint32_t slot, uint32_t seed) {
  uint32_t* block = pool.WriteBlock(slot);
  for (uint32_t i = 0; i < 256; ++i) block[i] = seed << 16 | (i / 16) << 8 | (i % 16);
}
// Takes the row before the column, the reverse of Screen::At: the pixel at x 5, y 6 of a tile is
// PatternPixel(seed, 6, 5).
uint32_t PatternPixel(uint32_t seed, int row, int col) { return seed << 16 | uint32_t(row) << 8 | uint32_t(col); }

// The box edges are inclusive, hence the - 1. The map stays empty; a caller has to add one entry
// for each tile of the box, also after narrowing the box.
TileFrame WholeScreenBox(int w, int h) {
  TileFrame f;
  f.right = uint16_t(w - 1);
  f.bottom = uint16_t(h - 1);
  return f;
}

// Paints every tile of the screen from the cache: tile i shows the pattern of seed 100 + i.
void PaintFromCache(Screen& s, int tilesAcross, int tilesDown) {
  TileFrame f = WholeScreenBox(s.decoder->Width(), s.decoder->Height());
  for (int i = 0; i < tilesAcross * tilesDown; ++i) {
    // Slots from 1000 upward stay clear of slots 4 and 12345, which the hostile frames use on the
    // same pool.
    StorePattern(s.pool, 1000 + i, 100 + i);
    f.map.push_back(2);
    f.slots.push_back(1000 + i);
  }
  // A failed ASSERT leaves only this helper, so the calling test carries on with an unpainted
  // screen.
  ASSERT_TRUE(s.Decode(f.Encode()));
}

TEST(VideoDecoder, CachedTilesAreCopiedOnlyWithinThePicture) {
  Screen s(40, 20);  // 3 x 2 tiles; the last column is 8 pixels wide, the last row 4 high
  TileFrame f = WholeScreenBox(40, 20);
  f.map = {2, 2, 2, 2, 2, 2};
  // Slot 199999 is still accepted, while 200000 is refused among the hostile frames below. A block
  // that was never stored reads as zeros, so tile 5 is expected to be 0.
  f.slots = {5, 6, 7, 8, 9, 199999};  // the last slot was never stored
  for (uint32_t slot = 5; slot <= 9; ++slot) StorePattern(s.pool, slot, slot);
  ASSERT_TRUE(s.Decode(f.Encode(), 3));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int tile = (y / 16) * 3 + x / 16;
      const uint32_t want = tile == 5 ? 0 : PatternPixel(5 + tile, y % 16, x % 16);
      ASSERT_EQ(s.At(x, y), want) << x << "," << y;
    }
  }
  // Rectangles end one past their last pixel and are cut to the picture, so the last tile is 32 to
  // 40 by 16 to 20. It is reported although its slot held nothing.
  const std::vector<ChangedRect> rects = {
      {ChangeKind::kCachedTile, 0, 0, 16, 16},  {ChangeKind::kCachedTile, 16, 0, 32, 16},
      {ChangeKind::kCachedTile, 32, 0, 40, 16}, {ChangeKind::kCachedTile, 0, 16, 16, 20},
      {ChangeKind::kCachedTile, 16, 16, 32, 20}, {ChangeKind::kCachedTile, 32, 16, 40, 20}};
  EXPECT_EQ(s.decoder->ChangedRects(), rects);
  EXPECT_EQ(s.pool.ReadBlock(5)[0], PatternPixel(5, 0, 0));  // nothing was stored
}

TEST(VideoDecoder, MovesReadThePreviousPictureWhateverTheirOrder) {
  Screen s(64, 48);  // 4 x 3 tiles
  PaintFromCache(s, 4, 3);
  // Tiles 0 and 1 swap places (each reads where the other was); below them a 2 x 2 square
  // of tiles 4, 5, 8, 9 takes the picture one tile further right.
  TileFrame f = WholeScreenBox(64, 48);
  f.right = 47;
  // An offset points from the destination to its source, and map entry 3 takes the first offset, 4
  // the second. Tile 0 therefore reads at x 16 and tile 1 at x 0. Copying within a single picture
  // would fail here: whichever tile moved first would overwrite the source of the other.
  f.offsets = {{16, 0}, {-16, 0}};
  f.map = {3, 4, 0, 3, 3, 0, 3, 3, 0};
  ASSERT_TRUE(s.Decode(f.Encode()));
  // The seed sits above bit 16 of a pattern pixel, so one sample inside a tile tells which tile
  // its content came from.
  auto seedAt = [&](int tx, int ty) { return s.At(tx * 16 + 3, ty * 16 + 5) >> 16; };
  EXPECT_EQ(seedAt(0, 0), 101u);
  EXPECT_EQ(seedAt(1, 0), 100u);
  EXPECT_EQ(seedAt(0, 1), 105u);
  EXPECT_EQ(seedAt(1, 1), 106u);
  EXPECT_EQ(seedAt(0, 2), 109u);
  EXPECT_EQ(seedAt(1, 2), 110u);
  EXPECT_EQ(seedAt(2, 1), 106u);  // outside the map: unchanged
  // Pixel (19, 37) is column 3, row 5 of tile 9, which now shows tile 10. The full value proves
  // that the position within the tile survived, not just the seed.
  EXPECT_EQ(s.At(19, 37), PatternPixel(110, 5, 3));
  const std::vector<ChangedRect> rects = {{ChangeKind::kMovedBlock, 0, 0, 16, 16},
                                          {ChangeKind::kMovedBlock, 16, 0, 32, 16},
                                          {ChangeKind::kMovedBlock, 0, 16, 32, 48}};
  EXPECT_EQ(s.decoder->ChangedRects(), rects);
  // The previous picture followed: moving tile 0 back by the same offset now reads tile 1's
  // new content (seed 100).
  TileFrame again = WholeScreenBox(64, 48);
  again.right = 15;
  again.bottom = 15;
  again.offsets = {{16, 0}};
  again.map = {3};
  ASSERT_TRUE(s.Decode(again.Encode()));
  // A decoder still reading the picture from before the swap would show 101 here.
  EXPECT_EQ(seedAt(0, 0), 100u);
}

// Takes the value first and the count second, the reverse of the vector constructor.
std::vector<int> Repeat(int value, size_t count) { return std::vector<int>(count, value); }

TEST(VideoDecoder, LumaEscapeRunClimbsOneLevelPerSample) {
  Screen s(16, 16);
  TileFrame f = WholeScreenBox(16, 16);
  f.map = {1};
  std::vector<int> luma;
  // The level before the first sample counts as 0, so these are eleven steps of +1, each coded as
  // 17. Eleven is the shortest run the builder writes as an escape; ten would be spelled out. The
  // 245 unchanged samples after them complete the 256 pixels.
  for (int i = 1; i <= 11; ++i) luma.push_back(i);
  const std::vector<int> rest = Repeat(11, 245);
  luma.insert(luma.end(), rest.begin(), rest.end());
  const TileSymbols tile = TileForLevels(luma, Repeat(8, 16), Repeat(8, 16), kM);
  ASSERT_EQ(tile.y.size(), 6u);  // escape, 11, m + 1, escape, 245, m
  EXPECT_EQ(tile.y[0], uint32_t(2 * kM + 1));
  EXPECT_EQ(tile.y[1], 11u);
  EXPECT_EQ(tile.y[2], uint32_t(kM + 1));
  f.tiles = {tile};
  ASSERT_TRUE(s.Decode(f.Encode()));
  for (int i = 0; i < 256; ++i) {
    // The repeated sample is a difference, so every repeat adds to the level: pixel 0 has level 1,
    // pixel 4 has 5, and pixel 10 and all after it have 11.
    ASSERT_EQ(s.At(i % 16, i / 16), ReferencePixel(std::min(i + 1, 11), 8, 8, kSubsampled)) << i;
  }
  EXPECT_EQ(s.decoder->ChangedRects(), (std::vector<ChangedRect>{{ChangeKind::kNewTile, 0, 0, 16, 16}}));
}

TEST(VideoDecoder, SubsampledNarrowTileTakesChromaByCell) {
  Screen s(22, 16);  // the second tile column is 6 pixels wide: two cells per cell row
  TileFrame f = WholeScreenBox(22, 16);
  f.left = 16;
  f.map = {1};
  std::vector<int> cb, cr;
  // A cell covers 4 x 4 pixels and the count rounds up: a width of 6 needs (6 + 3) / 4 = 2 cells,
  // the second only 2 pixels wide, and 4 cell rows make 8. Since cb and cr add up to 15 they never
  // agree in a cell, so swapped channels would show as well.
  for (int cell = 0; cell < 8; ++cell) {
    cb.push_back(cell);
    cr.push_back(15 - cell);
  }
  // Luma is not subsampled: it has one level per visible pixel, 96 here, and none for the part of
  // the tile outside the screen.
  f.tiles = {TileForLevels(Repeat(10, 6 * 16), cb, cr, kM)};
  ASSERT_TRUE(s.Decode(f.Encode()));
  EXPECT_EQ(s.At(16 + 5, 4), ReferencePixel(10, 3, 12, kSubsampled));  // pixel (5, 4): cell 3
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 6; ++x) {
      const int cell = (y / 4) * 2 + x / 4;
      ASSERT_EQ(s.At(16 + x, y), ReferencePixel(10, cell, 15 - cell, kSubsampled)) << x << "," << y;
    }
  }
  EXPECT_EQ(s.At(0, 0), 0u);  // outside the box
}

TEST(VideoDecoder, FullChromaPicturesEqualTheirLevelsPixelByPixel) {
  // Two tiles of random levels, the second clipped by the screen to 9 x 7 pixels.
  Screen s(25, 7, kFullChroma);
  TileFrame f = WholeScreenBox(25, 7);
  f.map = {1, 1};
  std::mt19937 random(7);
  std::vector<std::vector<int>> levels[2];
  for (int t = 0; t < 2; ++t) {
    // Levels exist only for visible pixels, 112 for the first tile and 63 for the second, and with
    // full chroma all three channels have that many.
    const int pixels = (t == 0 ? 16 : 9) * 7;
    for (int channel = 0; channel < 3; ++channel) {
      std::vector<int> v;
      for (int i = 0; i < pixels; ++i) v.push_back(int(random() % 17));
      levels[t].push_back(v);
    }
    f.tiles.push_back(TileForLevels(levels[t][0], levels[t][1], levels[t][2], kM));
  }
  ASSERT_TRUE(s.Decode(f.Encode(), 4));
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 25; ++x) {
      // Index i steps by the clipped width: pixel (17, 2) is column 1 of the second tile, so i = 2
      // * 9 + 1 = 19. A row length of 16 would be wrong there.
      const int t = x / 16, w = t == 0 ? 16 : 9, i = y * w + x % 16;
      ASSERT_EQ(s.At(x, y), ReferencePixel(levels[t][0][i], levels[t][1][i], levels[t][2][i], kFullChroma))
          << x << "," << y;
    }
  }
}

// Builds a tile of one colour, with w and h as its visible size. Subsampled chroma gets one level
// per started 4 x 4 cell, 16 for a full tile. Symbols are offset by kM, so the larger level count
// of p has to be 16.
TileSymbols FlatTile(int y, int cb, int cr, const EncodingParams& p = kSubsampled, int w = 16, int h = 16) {
  const size_t chroma = p.chromaSubsampling ? size_t((w + 3) / 4) * size_t((h + 3) / 4) : size_t(w * h);
  return TileForLevels(Repeat(y, size_t(w * h)), Repeat(cb, chroma), Repeat(cr, chroma), kM);
}

TEST(VideoDecoder, NewTilesEnterTheCacheOnlyAfterTheWholeFrame) {
  Screen s(48, 48);
  StorePattern(s.pool, 77, 9);
  // The centre tile is new and goes to slot 77; the corner tile reads slot 77 in the same
  // frame and must see what was there before.
  TileFrame f = WholeScreenBox(48, 48);
  f.map = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  // This hash, 600077, falls into slot 77 because the slot is its remainder by 200000. The list
  // has one entry for two new tiles, since the one in the bottom right corner carries no hash.
  f.hashes = {3 * 200000 + 77};
  f.slots = {77};
  f.tiles = {FlatTile(12, 3, 9), FlatTile(4, 4, 4)};
  ASSERT_TRUE(s.Decode(f.Encode()));
  EXPECT_EQ(s.At(5, 6), PatternPixel(9, 6, 5));
  const uint32_t centre = ReferencePixel(12, 3, 9, kSubsampled);
  EXPECT_EQ(s.At(20, 20), centre);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(s.pool.ReadBlock(77)[i], centre);
  const std::vector<ChangedRect> rects = {{ChangeKind::kCachedTile, 0, 0, 16, 16},
                                          {ChangeKind::kNewTile, 16, 16, 32, 32},
                                          {ChangeKind::kNewTile, 32, 32, 48, 48}};
  EXPECT_EQ(s.decoder->ChangedRects(), rects);

  // The pool outlives the decoder: a new decoder of the session finds the tile.
  s.decoder = std::make_unique<VideoDecoder>(ScreenInfo{0, 0, 0, 48, 48}, kSubsampled, s.pool);
  TileFrame cached = WholeScreenBox(48, 48);
  cached.right = 15;
  cached.bottom = 15;
  cached.map = {2};
  cached.slots = {77};
  ASSERT_TRUE(s.Decode(cached.Encode()));
  EXPECT_EQ(s.At(0, 0), centre);
}

TEST(VideoDecoder, RefusesScreensAndParametersOutOfRange) {
  // The last two rows have a valid size and break only a level count: luma 0, and chroma 128, one
  // above the 127 that the colour table test still uses.
  const struct { int w, h; EncodingParams p; } cases[] = {
      {0, 10, kSubsampled}, {10, -1, kSubsampled}, {kMaxDecodedScreenSide + 1, 16, kSubsampled},
      {65535, 65535, kSubsampled}, {16, 16, {0, 16, true, false}}, {16, 16, {16, 128, true, false}},
  };
  for (const auto& c : cases) {
    BlockPool pool;
    VideoDecoder decoder(ScreenInfo{0, 0, 0, c.w, c.h}, c.p, pool);
    EXPECT_FALSE(decoder.IsUsable()) << c.w << "x" << c.h;
    const uint8_t byte = 0;
    // The constructor reports nothing itself; a decoder that is not usable can still be called and
    // answers false to both input and decoding.
    EXPECT_FALSE(decoder.AppendInput(&byte, 1));
    EXPECT_FALSE(decoder.DecodeFrame());
  }
}

TEST(VideoDecoder, AFrameLargerThanTheInputBufferIsRefused) {
  Screen s(16, 16);
  TileFrame f = WholeScreenBox(16, 16);
  f.map = {1};
  f.tiles = {FlatTile(1, 2, 3)};
  const std::vector<uint8_t> good = f.Encode();
  const std::vector<uint8_t> filler(s.decoder->InputCapacity(), 0);
  // One byte of room is left, so the next append of 2 bytes is one too many. The refusal then
  // holds for the rest of the frame, even for an append of no bytes.
  EXPECT_TRUE(s.decoder->AppendInput(filler.data(), filler.size() - 1));
  EXPECT_FALSE(s.decoder->AppendInput(filler.data(), 2));
  EXPECT_FALSE(s.decoder->AppendInput(filler.data(), 0));  // the frame stays refused
  // DecodeFrame ends the refused frame: it returns false, empties the input and lets the next
  // frame start afresh, as the good one shows.
  EXPECT_FALSE(s.decoder->DecodeFrame());
  EXPECT_EQ(s.decoder->InputLength(), 0u);
  EXPECT_TRUE(s.Decode(good));
}

TEST(VideoDecoder, APeerSendingOnlyBadFramesDoesNotFillTheLog) {
  test::ScratchDir dir;
  const std::string path = dir.File("torvix.log");
  InitLogAt(path, "TorvixDecoderTestLog", "Viewer");
  Screen s(16, 16);
  // Three bytes end well inside the 13 that the screen index, the box and the table size take, so
  // every round is refused.
  const uint8_t garbage[] = {0xFF, 0xFF, 0xFF};
  // Lines are written when the count of refusals is a power of two. Up to 100 that gives seven,
  // the last at 64; an eighth would need 128 bad frames.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(s.decoder->AppendInput(garbage, sizeof garbage));
    ASSERT_FALSE(s.decoder->DecodeFrame());
  }
  CloseLog();
  const std::string text = test::ReadFileBytes(path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;  // frames 1, 2, 4, ..., 64
  EXPECT_NE(text.find("refused (64 so far)"), std::string::npos) << text;
}

// A valid frame over a 3 x 3 tile screen that exercises every kind of tile: new tiles at
// (0,0) (border, no hash) and (1,1) (stored), a cached tile and a moved tile.
TileFrame HostileBase() {
  TileFrame f = WholeScreenBox(48, 48);
  // The moved tile covers x 32 to 48 and y 0 to 16, and with this offset it reads where the centre
  // tile was. The edge rows below depend on that place: dx -33 starts at x -1, dx 1 ends at 49 on
  // a screen 48 wide, dy -1 starts above it and dy 33 ends at y 49.
  f.offsets = {{-16, 16}};
  f.map = {1, 2, 3, 0, 1, 0, 0, 0, 0};
  f.hashes = {12345};
  f.slots = {4};
  f.tiles = {FlatTile(5, 6, 7), FlatTile(9, 2, 14)};
  return f;
}

std::vector<uint8_t> WithoutTableEntryOf(uint32_t symbol) {
  // The base frame's code, less one entry: the stream meets a code the table lacks.
  const TileFrame f = HostileBase();
  std::vector<uint8_t> bytes = f.Encode();
  // The table size is a big-endian number at byte 9, behind the one-byte screen index and four
  // 16-bit box fields. The entries start at byte 13.
  const uint32_t tableSize = uint32_t(bytes[9]) << 24 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 8 | bytes[12];
  std::vector<uint8_t> table(bytes.begin() + 13, bytes.begin() + 13 + tableSize), kept;
  for (size_t i = 0; i < table.size(); i += 7) {
    // The symbol is the last two bytes of a 7-byte entry. The other entries keep their codes, so a
    // stream made with the full code still reads correctly up to the first use of the dropped one.
    if ((uint32_t(table[i + 5]) << 8 | table[i + 6]) != symbol) kept.insert(kept.end(), &table[i], &table[i] + 7);
  }
  return kept;
}

TEST(VideoDecoder, HostileFramesAreRefusedWholeAndLeaveTheDecoderUsable) {
  using Edit = std::function<void(TileFrame&)>;
  using Cut = std::function<void(std::vector<uint8_t>&)>;
  // With esc at 33, the symbol rows work out like this: {esc, 255, kM} fills 255 of 256 pixels,
  // and {esc, 256, kM - 1} has the right length but starts at level -1. In {kM + 5, esc, 255, kM +
  // 1} the level starts at 5 and reaches 17 on the twelfth step. The last cr row has 1 + 1 + 14 =
  // 16 samples, the correct number of cells, and its second one is level 17.
  const uint32_t esc = 2 * kM + 1;
  // An edit changes fields before encoding, a cut changes the finished bytes. The one a row does
  // not need is nullptr, which makes an empty function that the loop skips.
  const struct Row {
    const char* name;
    Edit edit;
    Cut cut;
  } rows[] = {
      {"box reaches past the right edge",
       [](TileFrame& f) {
         f.left = 16;  // 3 x 3 box tiles, as many as the screen has
         f.right = 63;
         // The last box tile now starts at x 48, just past the screen. As a new tile it needs
         // symbols of its own, added in the next statement.
         f.map[8] = 1;
         f.tiles.push_back(FlatTile(1, 1, 1));
       },
       nullptr},
      {"box reaches past the bottom edge",
       [](TileFrame& f) {
         f.top = 16;
         f.bottom = 63;
         f.map[8] = 1;
         f.tiles.push_back(FlatTile(1, 1, 1));
       },
       nullptr},
      {"moved source left of the picture", [](TileFrame& f) { f.offsets = {{-33, 0}}; }, nullptr},
      {"moved source right of the picture", [](TileFrame& f) { f.offsets = {{1, 0}}; }, nullptr},
      {"moved source above the picture", [](TileFrame& f) { f.offsets = {{0, -1}}; }, nullptr},
      {"moved source below the picture", [](TileFrame& f) { f.offsets = {{0, 33}}; }, nullptr},
      {"map bits beyond the map bytes", [](TileFrame& f) { f.mapBits = 8 * 5 + 1; f.mapBytes = std::vector<uint8_t>(5, 0x12); }, nullptr},
      {"map run beyond the entry count", [](TileFrame& f) { f.mapBytes = {0xFF, 0xF0, 0x00}; f.mapBits = 16; }, nullptr},
      {"map holding fewer entries", [](TileFrame& f) { f.mapBytes = {0x12, 0x30, 0x10, 0x00}; f.mapBits = 28; }, nullptr},
      {"map entries other than the box tiles", [](TileFrame& f) { f.mapEntries = 8; }, nullptr},
      {"moved entry beyond the offsets", [](TileFrame& f) { f.map[2] = 4; }, nullptr},
      {"map value 11", [](TileFrame& f) { f.map[8] = 11; }, nullptr},
      {"map value 14", [](TileFrame& f) { f.map[8] = 14; }, nullptr},
      {"map value 15 from a run", [](TileFrame& f) { f.mapBytes = {0x12, 0x30, 0x10, 0xF0, 0x4F}; f.mapBits = 40; }, nullptr},
      {"cached slot past the pool", [](TileFrame& f) { f.slots = {200000}; }, nullptr},
      {"hash list longer than the stored tiles", [](TileFrame& f) { f.hashes = {1, 2}; }, nullptr},
      {"hash list shorter than the stored tiles", [](TileFrame& f) { f.hashes = {}; }, nullptr},
      {"slot list longer than the cached tiles", [](TileFrame& f) { f.slots = {4, 4}; }, nullptr},
      {"slot list shorter than the cached tiles", [](TileFrame& f) { f.slots = {}; }, nullptr},
      {"list run longer than its count",
       [](TileFrame& f) {
         f.listBytes = {0, 0, 0, 1, 0, 3, 0x0D, 0x41, 0, 0, 0, 2, 0, 0, 0x30, 0x39, 0, 0, 0, 1, 0, 0, 0, 4};
       },
       nullptr},
      {"code longer than 32 bits",
       [](TileFrame& f) {
         // The optional has to hold a vector before the appends below dereference it.
         f.tableBytes = std::vector<uint8_t>();
         test::AppendTableEntry(*f.tableBytes, 1, 0, 16);
         test::AppendTableEntry(*f.tableBytes, 33, 1, 17);
       },
       nullptr},
      {"codes that are not a prefix code",
       [](TileFrame& f) {
         f.tableBytes = std::vector<uint8_t>();
         test::AppendTableEntry(*f.tableBytes, 1, 0, 16);
         // Code 1 in two bits is 01, which begins with the one-bit code 0 of the entry above, so a
         // reader could not tell them apart.
         test::AppendTableEntry(*f.tableBytes, 2, 1, 17);
       },
       nullptr},
      {"code table with a hole the stream meets", [](TileFrame& f) { f.tableBytes = WithoutTableEntryOf(kEndOfChannelSymbol); }, nullptr},
      {"lone root entry of length 0",
       [](TileFrame& f) {
         f.tableBytes = std::vector<uint8_t>();
         // A code of length 0 would match without taking a bit from the stream.
         test::AppendTableEntry(*f.tableBytes, 0, 0, 65534);
       },
       nullptr},
      {"new tiles without a code table", [](TileFrame& f) { f.tableBytes = std::vector<uint8_t>(); }, nullptr},
      {"luma sample beyond the tile", [](TileFrame& f) { f.tiles[0].y.push_back(kM); }, nullptr},
      {"luma a sample short", [](TileFrame& f) { f.tiles[0].y = {esc, 255, kM}; }, nullptr},
      {"run longer than the tile", [&](TileFrame& f) { f.tiles[0].y = {esc, 300, kM}; }, nullptr},
      {"chroma run longer than its cells", [&](TileFrame& f) { f.tiles[1].cb = {esc, 17, kM}; }, nullptr},
      {"level below zero", [&](TileFrame& f) { f.tiles[0].y = {esc, 256, kM - 1}; }, nullptr},
      {"level climbing past the luma levels", [&](TileFrame& f) { f.tiles[0].y = {kM + 5, esc, 255, kM + 1}; }, nullptr},
      {"chroma level past the chroma levels", [&](TileFrame& f) { f.tiles[1].cr = {2 * kM, kM + 1, esc, 14, kM}; }, nullptr},
      {"symbol that is neither sample nor escape", [&](TileFrame& f) { f.tiles[0].y[0] = esc + 1; }, nullptr},
      {"escape whose count is the channel end", [&](TileFrame& f) { f.tiles[0].y.push_back(esc); }, nullptr},
      {"escape whose sample is an escape", [&](TileFrame& f) { f.tiles[0].y = {esc, 256, esc}; }, nullptr},
      {"tile streams cut short", nullptr, [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"tile streams missing", [](TileFrame& f) { f.streamBytes = std::vector<uint8_t>(); }, nullptr},
      {"frame cut inside the header", nullptr, [](std::vector<uint8_t>& b) { b.resize(20); }},
      {"empty frame", nullptr, [](std::vector<uint8_t>& b) { b.clear(); }},
  };
  // One decoder serves all rows, so anything a refused frame left behind would also disturb the
  // rows after it.
  Screen s(48, 48);
  PaintFromCache(s, 3, 3);
  const std::vector<uint8_t> good = HostileBase().Encode();
  for (const Row& row : rows) {
    TileFrame f = HostileBase();
    if (row.edit) row.edit(f);
    std::vector<uint8_t> bytes = f.Encode();
    if (row.cut) row.cut(bytes);
    // Taken before the decode, as some frames fail only in their tile streams, after tiles that
    // could already have been painted.
    const std::vector<uint32_t> before = s.Picture();
    EXPECT_FALSE(s.Decode(bytes)) << row.name;
    EXPECT_TRUE(s.decoder->ChangedRects().empty()) << row.name;
    EXPECT_EQ(s.Picture(), before) << row.name;
    // The base frame's hash 12345 is below 200000 and so is its own slot number. A 0 here means
    // that its centre tile was not stored.
    EXPECT_EQ(s.pool.ReadBlock(12345)[0], 0u) << row.name;  // nothing stored
    EXPECT_EQ(s.decoder->InputLength(), 0u);
    // The decoder takes the next frame as if nothing had happened, and moves back.
    ASSERT_TRUE(s.Decode(good)) << row.name;
    EXPECT_EQ(s.At(20, 20), ReferencePixel(9, 2, 14, kSubsampled)) << row.name;
    // The good frame has changed the picture, so it is painted anew and each row starts from the
    // same one.
    PaintFromCache(s, 3, 3);
    StorePattern(s.pool, 12345, 0);
    // The good frame also stored its centre tile in this slot. It goes back to zeros, or the check
    // for 0 would fail in the next row.
    for (int i = 0; i < 256; ++i) s.pool.WriteBlock(12345)[i] = 0;
  }
}

}  // namespace
}  // namespace torvix
