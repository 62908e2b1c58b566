/*
 * Feeds small painted screens to VideoEncoder and takes the resulting bytes apart again to check
 * what was coded. Screen holds the pixels, EncoderFixture runs the encoder with a tile cache and a
 * random generator of its own, and Parse turns a frame into its tile map and symbol streams, which
 * the tests compare with expected maps or with the symbols of EncodeTileSymbols. State carries
 * over from frame to frame: a coded frame is either committed to the cache and kept as the
 * previous picture, or rolled back, before the next one is encoded. The last test compares whole
 * sessions byte for byte between worker counts.
 */
#include "codec/VideoEncoder.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>
#include <vector>

#include "codec/BitStream.h"
#include "codec/FrameLists.h"

namespace torvix {
namespace {

// The top byte is always 0xFF, so no colour made here, not even black, equals the all-zero pixels
// of a new encoder's previous frame. Rgb(1, 2, 3) gives 0xFF010203.
uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// Rows lie back to back without padding, so the pitch is width * 4, the same value the fixture
// passes to VideoEncoder::Create.
struct Screen {
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;

  Screen(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * width + x]; }
  FrameView View() const { return {pixels.data(), width, height, width * 4}; }
  // Right and bottom are exclusive here, unlike the box in the frame header, whose edges are the
  // last pixels inside it.
  PixelRect All() const { return {0, 0, width, height}; }
  // Neither this nor Text clips: the rectangle must lie inside the screen. An x past the width
  // would write into the next row, a y past the height beyond the vector.
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) At(x, y) = colour;
  }
  // Draws one random number per pixel, row by row, so the picture depends on the seed and on all
  // earlier draws from the same generator.
  void Text(int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::mt19937& random) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) At(x, y) = random() % 4 == 0 ? Rgb(20, 20, 20) : Rgb(250, 250, 250);
  }
  // Hashes the tile's pixels as one block, row after row, with XXH32 and seed 0. The tests compare
  // this with the header's hashes and insert it into the cache, so it must stay in step with the
  // encoder's own tile hash. Tiles at the right or bottom edge are cut to the screen: in a 1366
  // pixel wide screen column 85 hashes only 6 pixels per row.
  uint32_t TileHash(int32_t col, int32_t row) const {
    std::vector<uint32_t> rows;
    for (int32_t y = row * 16; y < std::min(row * 16 + 16, height); ++y)
      for (int32_t x = col * 16; x < std::min(col * 16 + 16, width); ++x) rows.push_back(pixels[size_t(y) * width + x]);
    return XXH32(rows.data(), rows.size() * 4, 0);
  }
};

// A coded frame taken apart the way a viewer reads it.
struct ParsedFrame {
  ParsedFrame() = default;
  VideoEncoderFrameHeader header;
  std::vector<uint8_t> map;
  std::vector<std::vector<uint16_t>> streams;  // per new tile: its symbols, end symbols included
  size_t tableBytes = 0;
};

::testing::AssertionResult Parse(const EncodedFrame& frame, ParsedFrame& parsed) {
  PacketBuffer in = PacketBuffer::View(frame.bytes.data(), frame.bytes.size());
  if (!parsed.header.Deserialize(in)) return ::testing::AssertionFailure() << "header";
  const VideoEncoderFrameHeader& h = parsed.header;
  // Counts 7 bytes for each leaf of the code table; a header without a coder gives 0.
  parsed.tableBytes = h.Coder() ? h.Coder()->LeafCount() * 7 : 0;
  if (!DecodeNibbleRuns(h.mapBytes.data(), h.mapBytes.size(), h.mapBits, h.mapEntries, parsed.map)) {
    return ::testing::AssertionFailure() << "map";
  }
  // The tile streams start right behind the header and follow one another in map order, with no
  // lengths stored between them.
  size_t position = in.Position();
  for (uint8_t entry : parsed.map) {
    // Only entry 1, a new tile, has a stream. Entries 2 (cached) and 3 (moved) are described in
    // the header, and 0 is an unchanged tile.
    if (entry != 1) continue;
    if (!h.Coder()) return ::testing::AssertionFailure() << "new tile without a table";
    BitReader bits(frame.bytes.data() + position, frame.bytes.size() - position);
    std::vector<uint16_t> symbols;
    // A tile has three channels, each closed by the end symbol 65534, so the third one ends the
    // tile. The end symbols stay in the list because TileSymbolsOf returns them too.
    for (int ends = 0; ends < 3;) {
      const int32_t symbol = h.Coder()->DecodeSymbol(bits);
      if (symbol < 0) return ::testing::AssertionFailure() << "stream " << parsed.streams.size();
      symbols.push_back(static_cast<uint16_t>(symbol));
      ends += symbol == 65534;
    }
    // Each stream is filled up to a whole byte. The reader was made at the start of this tile, so
    // its byte position is the length of this stream alone and has to be added to the running
    // position.
    bits.AlignToByte();
    position += bits.BytePosition();
    parsed.streams.push_back(std::move(symbols));
  }
  // Bytes left over here would mean that the map and the streams disagree about the number or the
  // length of the new tiles.
  if (position != frame.bytes.size()) return ::testing::AssertionFailure() << "trailing bytes";
  return ::testing::AssertionSuccess();
}

// The symbols EncodeTileSymbols gives for one tile of `screen`, for comparison with a stream.
std::vector<uint16_t> TileSymbolsOf(const Screen& screen, const TileRect& rect, const EncodingParams& params) {
  const TileQuantiser quantiser(params.lumaLevels, params.chromaLevels, params.chromaSubsampling);
  auto symbols = std::make_unique<TileSymbols>();
  // EncodeTileSymbols needs a counter for every 16-bit symbol value; the counts themselves are not
  // used here.
  std::vector<uint32_t> histogram(65536, 0);
  EncodeTileSymbols(screen.pixels.data(), screen.width, screen.width, screen.height, rect, quantiser, *symbols,
                    histogram.data());
  // Joins the three channels in the order in which they stand in a tile's stream, so that the two
  // vectors can be compared directly.
  std::vector<uint16_t> all;
  for (int k = 0; k < 3; ++k) all.insert(all.end(), symbols->channel[k], symbols->channel[k] + symbols->count[k]);
  return all;
}

// Holds what an encoder needs around it for a run of frames. Encode does the bookkeeping between
// frames, so a test that calls encoder->EncodeFrame itself has to do without it or do it by hand.
class EncoderFixture {
 public:
  EncoderFixture(int32_t width, int32_t height, int32_t workers = 2, EncodingParams params = {},
                 uint32_t seed = 12345)
      : random(seed), params_(params) {
    ScreenInfo screen;
    screen.index = 3;
    screen.width = width;
    screen.height = height;
    // Create returns null for parameters it refuses, so each test checks the encoder before using
    // it.
    encoder = VideoEncoder::Create(screen, width * 4, cache, params, VideoEncoder::Options{workers, &random});
  }

  // Encodes, checks the frame decodes, and keeps the session's bookkeeping: commit or roll
  // back the cache, keep the frame as the previous one.
  EncodeResult Encode(const Screen& screen, std::optional<SearchOffset> predicted = std::nullopt, int32_t cx = 0,
                      int32_t cy = 0, bool commit = true) {
    // Starts at the largest value, so the bound below fails if EncodeFrame leaves the time
    // unwritten.
    uint32_t elapsed = 0xFFFFFFFFu;
    EncodeResult result = encoder->EncodeFrame(screen.View(), screen.All(), predicted, cx, cy, elapsed);
    EXPECT_LT(elapsed, 10000u);
    // Cleared first, so that a call without a coded frame does not leave the map of an earlier
    // frame for MapAt to read.
    parsed = ParsedFrame{};
    if (result.status == EncodeStatus::kFrame) {
      EXPECT_TRUE(Parse(*result.frame, parsed));
      // With commit false the frame counts as never sent: its tiles leave the cache and the
      // previous picture stays the older one, so the next call compares with that older picture
      // again.
      if (commit) {
        cache.Commit();
        encoder->CopyCurrentToPrevious();
      } else {
        cache.RollBack();
      }
    } else {
      cache.RollBack();
    }
    return result;
  }

  // Entries of the last frame's map by screen tile.
  uint8_t MapAt(int32_t col, int32_t row) const {
    // The map covers only the box of changed tiles, row by row, so screen tiles are shifted by the
    // box's corner first. With a box that starts at pixel (16, 16) and is 4 tiles wide, tile (4,3)
    // is entry (3 - 1) * 4 + (4 - 1) = 11. The tile must lie inside the box; at() catches only an
    // index past the end of the map.
    const auto& h = parsed.header;
    const int32_t c0 = int32_t(h.left / 16), r0 = int32_t(h.top / 16);
    return parsed.map.at(size_t(row - r0) * h.BoxWidthTiles() + size_t(col - c0));
  }

  // The encoder is created with this cache and this generator. Members are destroyed in reverse
  // order, so both must be declared before it to outlive it.
  TileCacheIndex cache;
  SimpleRandom random;
  std::unique_ptr<VideoEncoder> encoder;
  ParsedFrame parsed;

 private:
  EncodingParams params_;
};

TEST(VideoEncoderTest, UnchangedFrameReturnsNothingButTheElapsedTime) {
  EncoderFixture f(64, 48);
  ASSERT_NE(f.encoder, nullptr);
  const Screen black(64, 48, 0);  // equals the all-zero previous frame
  uint32_t elapsed = 0xFFFFFFFFu;
  const EncodeResult result = f.encoder->EncodeFrame(black.View(), black.All(), std::nullopt, 0, 0, elapsed);
  EXPECT_EQ(result.status, EncodeStatus::kNoChange);
  EXPECT_EQ(result.frame, nullptr);
  EXPECT_LT(elapsed, 1000u);
}

TEST(VideoEncoderTest, FirstFrameCodesEveryTileThatIsNotAllZero) {
  EncoderFixture f(80, 64);
  ASSERT_NE(f.encoder, nullptr);
  Screen s(80, 64, 0);
  std::mt19937 random(1);
  s.Text(16, 16, 48, 32, random);  // tiles (1,1) and (2,1)
  s.At(70, 50) = Rgb(1, 2, 3);     // tile (4,3)
  ASSERT_EQ(f.Encode(s).status, EncodeStatus::kFrame);
  const auto& h = f.parsed.header;
  EXPECT_EQ(h.screenIndex, 3);
  // The box runs from tile (1,1) to tile (4,3), and right and bottom are inclusive: 5 * 16 - 1 =
  // 79 and 4 * 16 - 1 = 63.
  EXPECT_EQ((std::vector<uint32_t>{h.left, h.top, h.right, h.bottom}), (std::vector<uint32_t>{16, 16, 79, 63}));
  const std::vector<uint8_t> map = {1, 1, 0, 0,  //
                                    0, 0, 0, 0,  //
                                    0, 0, 0, 1};
  EXPECT_EQ(f.parsed.map, map);
  ASSERT_EQ(f.parsed.streams.size(), 3u);
  // Streams follow map order: 0 is tile (1,1), 1 is tile (2,1) and 2 is tile (4,3).
  EXPECT_EQ(f.parsed.streams[0], TileSymbolsOf(s, TileRect{16, 16, 32, 32}, {}));
  EXPECT_EQ(f.parsed.streams[2], TileSymbolsOf(s, TileRect{64, 48, 80, 64}, {}));
  EXPECT_TRUE(h.newTileHashes.empty());  // all three are border tiles of the box
  EXPECT_TRUE(h.offsets.empty());
}

TEST(VideoEncoderTest, RefreshCodesEveryTileOnceAndMovesNone) {
  // A screen whose tiles repeat themselves at an offset: the motion search would find
  // copies if it ran, and the all-zero tiles would be skipped without the refresh.
  EncoderFixture f(64, 48);
  ASSERT_NE(f.encoder, nullptr);
  Screen s(64, 48, 0);
  std::mt19937 random(6);
  s.Text(0, 0, 32, 16, random);
  for (int y = 0; y < 16; ++y)
    for (int x = 32; x < 64; ++x) s.At(x, y) = s.At(x - 32, y);
  f.encoder->RefreshEveryTile();
  ASSERT_EQ(f.Encode(s).status, EncodeStatus::kFrame);
  // 64 x 48 pixels are 4 x 3 tiles, hence 12 entries.
  EXPECT_EQ(f.parsed.map, std::vector<uint8_t>(12, 1)) << "every tile new, zero ones included";
  EXPECT_TRUE(f.parsed.header.offsets.empty());
  // Only the next frame is refreshed.
  EXPECT_EQ(f.Encode(s).status, EncodeStatus::kNoChange);
}

TEST(VideoEncoderTest, IdenticalNewTilesAreBothNewThenHitsAfterCommit) {
  // Both runs code the same two frames; only the fate of the first one's cache entries differs.
  for (bool commit : {true, false}) {
    EncoderFixture f(96, 64);
    ASSERT_NE(f.encoder, nullptr);
    Screen s(96, 64, Rgb(200, 200, 200));
    std::mt19937 random(2);
    s.Text(16, 16, 32, 32, random);
    for (int y = 16; y < 32; ++y)
      for (int x = 48; x < 64; ++x) s.At(x, y) = s.At(x - 32, y);  // tile (3,1) equals tile (1,1)
    ASSERT_EQ(f.Encode(s, std::nullopt, 0, 0, commit).status, EncodeStatus::kFrame);
    EXPECT_EQ(f.MapAt(1, 1), 1);
    // Still new although tile (1,1) of the same frame has the same hash: an entry counts as a hit
    // only once its frame is committed.
    EXPECT_EQ(f.MapAt(3, 1), 1);
    // Interior tiles in map order: (1,1), (2,1), (3,1), (4,1), (1,2) ... (4,2).
    const uint32_t hash = s.TileHash(1, 1);
    // The whole 6 x 4 tile screen is in the box, and border tiles carry no hash, which leaves 4 x
    // 2 interior ones.
    ASSERT_EQ(f.parsed.header.newTileHashes.size(), 8u);
    EXPECT_EQ(f.parsed.header.newTileHashes[0], hash);
    EXPECT_EQ(f.parsed.header.newTileHashes[2], hash);
    EXPECT_EQ(f.parsed.header.newTileHashes[1], s.TileHash(2, 1));

    // Next frame: the same tile appears at (2,2) (interior, not the last column or row).
    Screen next = s;
    for (int y = 32; y < 48; ++y)
      for (int x = 32; x < 48; ++x) next.At(x, y) = s.At(x - 16, y - 16);
    ASSERT_EQ(f.Encode(next).status, EncodeStatus::kFrame);
    if (commit) {
      // The same pixels also stand in the previous frame at offset (-16, -16), but the cache hit
      // takes precedence over a moved tile.
      EXPECT_EQ(f.MapAt(2, 2), 2);
      // The slot sent is the hash modulo 200000. Tile (2,2) is the only one that changed, so there
      // is exactly one.
      EXPECT_EQ(f.parsed.header.cachedTileSlots, (std::vector<uint32_t>{hash % 200000}));
    } else {
      EXPECT_NE(f.MapAt(2, 2), 2) << "rolled back entries must not be hits";
      EXPECT_TRUE(f.parsed.header.cachedTileSlots.empty());
    }
  }
}

TEST(VideoEncoderTest, LastTileColumnAndRowAreNeverCacheHits) {
  struct Case {
    int32_t width, height;
  } cases[] = {{1366, 48}, {48, 1080}};
  // The first screen has a last column 6 pixels wide but a last row of full height, the second a
  // last row 8 pixels high but a last column of full width. The rule must therefore hold for whole
  // 16 x 16 tiles at the edge as well as for cut ones.
  for (const Case& c : cases) {
    EncoderFixture f(c.width, c.height, 1);
    ASSERT_NE(f.encoder, nullptr);
    Screen s(c.width, c.height, 0);
    std::mt19937 random(3);
    s.Text(0, 0, c.width, c.height, random);
    const int32_t lastCol = (c.width + 15) / 16 - 1, lastRow = (c.height + 15) / 16 - 1;
    // Pretend the viewer holds these tiles: their hashes are committed.
    f.cache.Insert(s.TileHash(lastCol, 1));
    f.cache.Insert(s.TileHash(1, lastRow));
    f.cache.Insert(s.TileHash(1, 1));
    f.cache.Commit();
    ASSERT_EQ(f.Encode(s).status, EncodeStatus::kFrame);
    // Tile (1,1) was put into the cache in the same way and is a hit, which shows that the two
    // edge tiles below are new because of their place.
    EXPECT_EQ(f.MapAt(1, 1), 2) << c.width;
    EXPECT_EQ(f.MapAt(lastCol, 1), 1) << c.width;
    EXPECT_EQ(f.MapAt(1, lastRow), 1) << c.width;
  }
}

TEST(VideoEncoderTest, DraggedWindowIsSentAsMovedTiles) {
  EncoderFixture f(320, 192);
  ASSERT_NE(f.encoder, nullptr);
  Screen before(320, 192, Rgb(0, 90, 160));
  std::mt19937 random(4);
  before.Text(40, 32, 200, 160, random);
  ASSERT_EQ(f.Encode(before).status, EncodeStatus::kFrame);
  Screen after(320, 192, Rgb(0, 90, 160));
  for (int y = 32; y < 160; ++y)
    for (int x = 40; x < 200; ++x) after.At(x + 37, y) = before.At(x, y);
  // The offset points from the new place back to the source: the pane went 37 pixels right, so its
  // pixels are found at -37. As 37 is no multiple of 16, the text falls differently on the tile
  // grid and the cache cannot supply these tiles.
  ASSERT_EQ(f.Encode(after, SearchOffset{-37, 0}, 120, 90).status, EncodeStatus::kFrame);
  // All moved tiles share one entry in the offset list.
  EXPECT_EQ(f.parsed.header.offsets, (std::vector<MotionOffset>{{-37, 0}}));
  size_t moved = 0, fresh = 0;
  for (uint8_t e : f.parsed.map) moved += e == 3, fresh += e == 1;
  // 72 tiles lie wholly inside the moved text, 9 columns from x = 80 to 224 by 8 rows from y = 32
  // to 160, so 60 leaves some slack.
  EXPECT_GT(moved, 60u);
  EXPECT_EQ(f.encoder->LastTileCounts().movedTiles, moved);
  EXPECT_EQ(f.encoder->LastTileCounts().newTiles, fresh);
}

TEST(VideoEncoderTest, FrameWithoutNewTilesCarriesTheLastTable) {
  EncoderFixture f(64, 64);
  ASSERT_NE(f.encoder, nullptr);
  Screen s(64, 64, 0);
  std::mt19937 random(5);
  s.Text(0, 0, 64, 64, random);
  ASSERT_EQ(f.Encode(s).status, EncodeStatus::kFrame);
  const size_t tableBytes = f.parsed.tableBytes;
  ASSERT_GT(tableBytes, 0u);
  // Tile (1,1) takes the picture of tile (2,2), which the cache holds since the commit.
  Screen next = s;
  for (int y = 16; y < 32; ++y)
    for (int x = 16; x < 32; ++x) next.At(x, y) = s.At(x + 16, y + 16);
  const EncodeResult r = f.Encode(next);
  ASSERT_EQ(r.status, EncodeStatus::kFrame);
  // Only one tile changed, so the box and its map shrink to that tile.
  EXPECT_EQ(f.parsed.map, (std::vector<uint8_t>{2}));
  EXPECT_TRUE(f.parsed.streams.empty());
  // The table is sent again although no stream in this frame uses it.
  EXPECT_EQ(f.parsed.tableBytes, tableBytes);
  EXPECT_TRUE(f.parsed.header.newTileHashes.empty());  // a single-tile box is all border
}

TEST(VideoEncoderTest, RefusesParametersAndFramesItCannotCode) {
  TileCacheIndex cache;
  ScreenInfo screen;
  screen.width = 64;
  screen.height = 32;
  // Levels are accepted from 1 to 127. The 40000 pixel case has a matching pitch of 160000, so it
  // is the width that is refused there.
  struct Case {
    EncodingParams params;
    int32_t width, height, pitch;
    bool created;
  } cases[] = {
      {{16, 16, true, false}, 64, 32, 256, true},
      {{0, 16, true, false}, 64, 32, 256, false},
      {{16, 0, true, false}, 64, 32, 256, false},
      {{128, 16, true, false}, 64, 32, 256, false},
      {{16, 255, false, false}, 64, 32, 256, false},
      {{127, 1, false, false}, 64, 32, 256, true},
      {{16, 16, true, false}, 64, 32, 252, false},  // pitch below the width
      {{16, 16, true, false}, 64, 32, 258, false},  // not whole pixels
      {{16, 16, true, false}, 0, 32, 256, false},
      {{16, 16, true, false}, 40000, 32, 160000, false},
  };
  for (const Case& c : cases) {
    screen.width = c.width;
    screen.height = c.height;
    auto encoder = VideoEncoder::Create(screen, c.pitch, cache, c.params, VideoEncoder::Options{1, nullptr});
    EXPECT_EQ(encoder != nullptr, c.created) << int(c.params.lumaLevels) << "/" << int(c.params.chromaLevels) << " "
                                             << c.width << "x" << c.height << " pitch " << c.pitch;
  }

  // A frame of another geometry (a new capturer after a display change) is refused.
  screen.width = 64;
  screen.height = 32;
  auto encoder = VideoEncoder::Create(screen, 256, cache, EncodingParams{}, VideoEncoder::Options{1, nullptr});
  ASSERT_NE(encoder, nullptr);
  // 3200 pixels, more than any view below spans (2560 at most), so each one describes memory that
  // exists.
  std::vector<uint32_t> pixels(80 * 40, 0xFFFFFFFFu);
  // In turn: other width, other height, right size with another pitch, and no pixels at all.
  for (const FrameView& view : {FrameView{pixels.data(), 80, 32, 320}, FrameView{pixels.data(), 64, 40, 256},
                                FrameView{pixels.data(), 64, 32, 320}, FrameView{nullptr, 64, 32, 256}}) {
    uint32_t elapsed = 0xFFFFFFFFu;
    const EncodeResult result = encoder->EncodeFrame(view, PixelRect{0, 0, 64, 32}, std::nullopt, 0, 0, elapsed);
    EXPECT_EQ(result.status, EncodeStatus::kWrongFrame);
    EXPECT_LT(elapsed, 1000u);
  }
}

TEST(VideoEncoderTest, NoiseAtTheHighestLevelsOutgrowsTheFixedBuffer) {
  // One tile of noise at 127 levels: the table alone exceeds (w x h + 4 x tiles) x 4 bytes.
  EncoderFixture f(16, 16, 1, EncodingParams{127, 127, false, false});
  ASSERT_NE(f.encoder, nullptr);
  Screen s(16, 16, 0);
  std::mt19937 random(6);
  for (auto& p : s.pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
  const EncodeResult result = f.Encode(s);
  ASSERT_EQ(result.status, EncodeStatus::kFrame);
  // The bound is (256 + 4) * 4 = 1040 bytes; at 7 bytes a leaf, a table of 149 leaves already
  // passes it.
  EXPECT_GT(result.frame->Size(), (16u * 16u + 4u) * 4u);
  ASSERT_EQ(f.parsed.streams.size(), 1u);
  EXPECT_EQ(f.parsed.streams[0], TileSymbolsOf(s, TileRect{0, 0, 16, 16}, EncodingParams{127, 127, false, false}));
}

// A session's worth of frames: new windows, typing, a drag, a scroll, cached returns.
std::vector<Screen> SessionFrames(int32_t width, int32_t height) {
  // A fixed seed gives every run the same frames. Their order matters: the caller passes its
  // motion prediction by index, for frame 5, the dragged window.
  std::mt19937 random(8);
  std::vector<Screen> frames;
  Screen s(width, height, Rgb(0, 90, 160));
  s.Fill(0, height - 24, width, height, Rgb(30, 30, 30));
  frames.push_back(s);
  s.Fill(30, 20, 250, 180, Rgb(255, 255, 255));
  s.Text(40, 40, 240, 170, random);
  frames.push_back(s);
  for (int i = 0; i < 3; ++i) {  // typing
    s.Text(40 + 8 * i, 172, 48 + 8 * i, 178, random);
    frames.push_back(s);
  }
  Screen dragged(width, height, Rgb(0, 90, 160));  // the window moves 21 right, 9 down
  dragged.Fill(0, height - 24, width, height, Rgb(30, 30, 30));
  for (int y = 20; y < 180; ++y)
    for (int x = 30; x < 250; ++x) dragged.At(x + 21, y + 9) = s.At(x, y);
  frames.push_back(dragged);
  Screen scrolled = dragged;  // its text scrolls up by 48 pixels
  // Rows 49 to 140 take the picture 48 rows below them; the rows from 141 on are then filled with
  // fresh text.
  for (int y = 49; y < 189 - 48; ++y)
    for (int x = 51; x < 271; ++x) scrolled.At(x, y) = dragged.At(x, y + 48);
  scrolled.Text(61, 189 - 48, 261, 186, random);
  frames.push_back(scrolled);
  frames.push_back(frames[1]);  // back to an earlier picture: cached tiles
  Screen flat(width, height, Rgb(10, 200, 10));
  frames.push_back(flat);
  return frames;
}

TEST(VideoEncoderTest, OutputIsIdenticalForAnyWorkerCount) {
  const std::vector<Screen> frames = SessionFrames(300, 210);
  std::vector<std::vector<uint8_t>> reference;
  // One worker comes first, so its output becomes the reference for the others.
  for (int32_t workers : {1, 4, 3}) {
    for (bool subsample : {true, false}) {
      EncoderFixture f(300, 210, workers, EncodingParams{16, 8, subsample, false}, 777);
      ASSERT_NE(f.encoder, nullptr);
      std::vector<uint8_t> all;
      size_t kinds[3] = {0, 0, 0};
      for (size_t i = 0; i < frames.size(); ++i) {
        // Only the drag gets a prediction; the scroll in frame 6 has to be found by the search
        // itself.
        const EncodeResult r = f.Encode(frames[i], i == 5 ? std::optional<SearchOffset>{{-21, -9}} : std::nullopt,
                                        150, 100);
        if (r.status != EncodeStatus::kFrame) continue;
        all.insert(all.end(), r.frame->bytes.begin(), r.frame->bytes.end());
        kinds[0] += f.encoder->LastTileCounts().newTiles;
        kinds[1] += f.encoder->LastTileCounts().cachedTiles;
        kinds[2] += f.encoder->LastTileCounts().movedTiles;
      }
      // Appended to the bytes, so that the comparison also covers how many random numbers were
      // drawn.
      const uint32_t state = f.random.State();  // the generator ends where the plain loop leaves it
      all.insert(all.end(), reinterpret_cast<const uint8_t*>(&state), reinterpret_cast<const uint8_t*>(&state) + 4);
      // Every kind of tile must have occurred, or equal output would say nothing about the path
      // that was not taken.
      EXPECT_GT(kinds[0], 0u);
      EXPECT_GT(kinds[1], 0u);
      EXPECT_GT(kinds[2], 0u);
      // Each subsampling setting has its own reference. The first worker count fills slot 0 and
      // then slot 1; later ones find both present and compare.
      const size_t slot = subsample ? 0 : 1;
      if (reference.size() <= slot) {
        reference.push_back(all);
      } else {
        EXPECT_EQ(all, reference[slot]) << workers << " workers, subsampling " << subsample;
      }
    }
  }
}

}  // namespace
}  // namespace torvix
