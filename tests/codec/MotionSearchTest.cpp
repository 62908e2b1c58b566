#include "codec/MotionSearch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace torvix {
namespace {

struct TestFrames {
  int32_t width;
  int32_t height;
  std::vector<uint32_t> current;
  std::vector<uint32_t> previous;

  TestFrames(int32_t w, int32_t h, uint32_t fill = 0xFF808080u)
      : width(w), height(h), current(size_t(w) * h, fill), previous(size_t(w) * h, fill) {}
  FramePair Pair(VectorWidth vectors = VectorWidth::k128) const {
    return {current.data(), previous.data(), width, height, width, vectors};
  }
  uint32_t& Cur(int32_t x, int32_t y) { return current[size_t(y) * width + x]; }
  uint32_t& Prev(int32_t x, int32_t y) { return previous[size_t(y) * width + x]; }
};

uint32_t Noise(std::mt19937& random) { return 0xFF000000u | (random() & 0xFFFFFFu); }

TEST(MotionSearchTest, OffsetTablesHaveTheirOrder) {
  const auto& ring = RingSearchOffsets();
  ASSERT_EQ(ring.size(), kRingOffsetCount);
  const std::vector<SearchOffset> start = {{0, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0},
                                           {1, 1}, {-2, -2}, {-2, -1}};
  EXPECT_EQ(std::vector<SearchOffset>(ring.begin(), ring.begin() + 11), start);
  EXPECT_EQ(ring.back(), (SearchOffset{44, 44}));
  const auto& axis = AxisSearchOffsets();
  ASSERT_EQ(axis.size(), kAxisOffsetCount);
  const std::vector<SearchOffset> axisStart = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  EXPECT_EQ(std::vector<SearchOffset>(axis.begin(), axis.begin() + 8), axisStart);
  EXPECT_EQ(axis.back(), (SearchOffset{0, -399}));
}

TEST(MotionSearchTest, BlockMatchesAtComparesEveryRowWithinTheScreen) {
  std::mt19937 random(1);
  TestFrames f(64, 48);
  for (auto& p : f.previous) p = Noise(random);
  // The current tile at (16, 16) equals the previous pixels at (16 + 5, 16 - 3).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) f.Cur(16 + x, 16 + y) = f.Prev(21 + x, 13 + y);
  const TileRect tile{16, 16, 32, 32};
  struct Case {
    TileRect rect;
    SearchOffset offset;
    int32_t firstRow;
    bool match;
  } cases[] = {
      {tile, {5, -3}, 0, true},
      {tile, {5, -3}, 15, true},
      {tile, {5, -3}, 99, true},  // an out-of-range first row falls back to row 0
      {tile, {4, -3}, 0, false},
      {tile, {5, -17}, 0, false},            // shifted above the screen
      {tile, {33, 0}, 0, false},             // shifted past the right edge
      {TileRect{16, 16, 16, 32}, {0, 0}, 0, true},   // empty
      {TileRect{60, 40, 70, 48}, {0, 0}, 0, false},  // not within the screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockMatchesAt(f.Pair(), c.rect, c.offset, c.firstRow), c.match)
        << c.offset.dx << "," << c.offset.dy << " first row " << c.firstRow;
  }
  // One differing pixel in a late row is found whichever row is compared first.
  f.Cur(20, 30) ^= 1;
  for (int32_t first : {0, 7, 14, 15}) EXPECT_FALSE(BlockMatchesAt(f.Pair(), tile, {5, -3}, first)) << first;
}

// A textured window on a flat background, dragged `dx` pixels to the right.
TestFrames DraggedWindow(int32_t dx) {
  std::mt19937 random(2);
  TestFrames f(320, 160);
  for (int y = 32; y < 128; ++y)
    for (int x = 40; x < 200; ++x) f.Prev(x, y) = Noise(random);
  for (int y = 0; y < 160; ++y)
    for (int x = dx; x < 320; ++x) f.Cur(x, y) = f.Prev(x - dx, y);
  return f;
}

// The changed tiles of two frames, with the box they span, as the encoder lists them.
struct ChangedTiles {
  std::vector<MotionTile> tiles;
  ChangedBox box{1 << 30, 1 << 30, -1, -1};
};

ChangedTiles FindChangedTiles(const TestFrames& f) {
  ChangedTiles changed;
  for (int ty = 0; ty * 16 < f.height; ++ty) {
    for (int tx = 0; tx * 16 < f.width; ++tx) {
      const TileRect r{tx * 16, ty * 16, std::min(tx * 16 + 16, f.width), std::min(ty * 16 + 16, f.height)};
      bool differs = false;
      for (int y = r.y0; y < r.y1 && !differs; ++y)
        for (int x = r.x0; x < r.x1; ++x) differs |= f.current[size_t(y) * f.width + x] != f.previous[size_t(y) * f.width + x];
      if (!differs) continue;
      changed.tiles.push_back({r, 0});
      changed.box.left = std::min(changed.box.left, r.x0);
      changed.box.top = std::min(changed.box.top, r.y0);
      changed.box.right = std::max(changed.box.right, r.x1 - 1);
      changed.box.bottom = std::max(changed.box.bottom, r.y1 - 1);
    }
  }
  return changed;
}

TEST(MotionSearchTest, ScaledDeviationIsTheExactSumOverChannelsAndPixels) {
  // The deviation written out: sum over pixels and channels of |256 x value - channel sum|,
  // 0 for a rectangle of one colour (alpha aside), also a clipped one. Pictures where the
  // means fall on and between values, the extremes of a channel, one colour with a different
  // alpha, and tiles clipped in width or height.
  auto plain = [](const TestFrames& f, const TileRect& r) {
    bool oneColour = true;
    for (int32_t y = r.y0; y < r.y1; ++y)
      for (int32_t x = r.x0; x < r.x1; ++x)
        oneColour = oneColour && ((f.current[size_t(y) * f.width + x] ^ f.current[size_t(r.y0) * f.width + r.x0]) &
                                  0xFFFFFFu) == 0;
    if (oneColour) return uint64_t{0};
    int64_t sum[3] = {0, 0, 0};
    for (int32_t y = r.y0; y < r.y1; ++y)
      for (int32_t x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += (f.current[size_t(y) * f.width + x] >> (8 * c)) & 0xFF;
    uint64_t total = 0;
    for (int32_t y = r.y0; y < r.y1; ++y)
      for (int32_t x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c)
          total += uint64_t(std::llabs(256 * int64_t((f.current[size_t(y) * f.width + x] >> (8 * c)) & 0xFF) - sum[c]));
    return total;
  };
  std::mt19937 random(3);
  const std::vector<std::function<uint32_t(int32_t, int32_t)>> pictures = {
      [&](int32_t, int32_t) { return Noise(random); },
      [&](int32_t x, int32_t y) { return (x + y) % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu; },
      [&](int32_t x, int32_t) { return x == 5 ? 0xFFFFFFFFu : 0xFF000000u; },
      [&](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 16 + y) * 0x010101u; },
      [&](int32_t, int32_t) { return (random() % 2 == 0 ? 0x00000000u : 0xFF000000u) | 0x336699u; },
      [&](int32_t x, int32_t y) { return 0xFF000000u | (x == 3 && y == 9 ? 0x010000u : 0u); },
  };
  const std::vector<TileRect> rects = {{16, 16, 32, 32}, {16, 16, 32, 17}, {0, 0, 16, 9}, {32, 16, 45, 32}, {0, 0, 3, 1}};
  for (size_t p = 0; p < pictures.size(); ++p) {
    TestFrames f(48, 48);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 48; ++x) f.Cur(x, y) = pictures[p](x, y);
    for (const TileRect& r : rects) {
      EXPECT_EQ(ScaledTileDeviation(f.Pair(), r), plain(f, r)) << "picture " << p << " rect " << r.x0 << "," << r.y0;
    }
  }
}

TEST(MotionSearchTest, DraggedWindowGivesOneOffset) {
  const TestFrames f = DraggedWindow(37);
  const ChangedTiles changed = FindChangedTiles(f);
  ASSERT_FALSE(changed.tiles.empty());
  for (const auto& predicted : {std::optional<SearchOffset>{{-37, 0}}, std::optional<SearchOffset>{}}) {
    SimpleRandom random(99);
    const auto offsets = SelectMotionOffsets(f.Pair(), changed.tiles, changed.box, 100, 80, predicted, random);
    EXPECT_EQ(offsets, (std::vector<SearchOffset>{{-37, 0}})) << predicted.has_value();
  }
}

TEST(MotionSearchTest, ScrollBeyondTheRingsIsFoundOnTheAxis) {
  std::mt19937 random(3);
  TestFrames f(64, 400);
  for (auto& p : f.previous) p = Noise(random);
  for (int y = 0; y < 400 - 150; ++y)
    for (int x = 0; x < 64; ++x) f.Cur(x, y) = f.Prev(x, y + 150);
  for (int y = 400 - 150; y < 400; ++y)
    for (int x = 0; x < 64; ++x) f.Cur(x, y) = Noise(random);
  const TileRect tile{16, 64, 32, 80};
  EXPECT_EQ(FindMatchingBlock(f.Pair(), tile, std::nullopt), (SearchOffset{0, 150}));
  // The predicted offset shifts only the rings; the axis is still searched unshifted.
  EXPECT_EQ(FindMatchingBlock(f.Pair(), tile, SearchOffset{-100, 0}), (SearchOffset{0, 150}));
  EXPECT_EQ(FindMatchingBlock(f.Pair(), tile, SearchOffset{INT32_MAX, INT32_MIN}), (SearchOffset{0, 150}));
  const TileRect fresh{16, 320, 32, 336};
  EXPECT_EQ(FindMatchingBlock(f.Pair(), fresh, std::nullopt), std::nullopt);
}

TEST(MotionSearchTest, OnlyTilesDeviatingMoreThan21AreCandidates) {
  // Three by three changed tiles; only the middle one lies inside the box's margin. Its two
  // grey values differ by 2 x deviation, and the tile sits 3 pixels lower in the previous
  // frame, which the rings would find.
  for (int32_t deviation : {21, 22}) {
    TestFrames f(48, 64, 0xFF000000u);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) f.Cur(x, y) = 0xFF010101u * uint32_t((x + y) % 7 == 0 ? 200 : 100);
    for (int y = 16; y < 32; ++y)
      for (int x = 16; x < 32; ++x) {
        const uint32_t grey = (x + y) % 2 == 0 ? 100 : 100 + 2 * deviation;
        f.Cur(x, y) = 0xFF000000u | grey * 0x010101u;
        f.Prev(x, y + 3) = f.Cur(x, y);
      }
    EXPECT_DOUBLE_EQ(TileDeviation(f.Pair(), TileRect{16, 16, 32, 32}), deviation);
    const ChangedTiles changed = FindChangedTiles(f);
    ASSERT_EQ(changed.tiles.size(), 9u);
    SimpleRandom random(5);
    const auto offsets = SelectMotionOffsets(f.Pair(), changed.tiles, changed.box, 0, 0, std::nullopt, random);
    if (deviation == 21) {
      EXPECT_TRUE(offsets.empty());
    } else {
      EXPECT_EQ(offsets, (std::vector<SearchOffset>{{0, 3}}));
    }
  }
}

// The search written the plain way: the rings around the prediction, then the axis, each
// offset compared row by row.
std::optional<SearchOffset> PlainBlockSearch(const TestFrames& f, const TileRect& r,
                                             const std::optional<SearchOffset>& predicted) {
  auto matches = [&](int64_t dx, int64_t dy) {
    if (r.x0 + dx < 0 || r.y0 + dy < 0 || r.x1 + dx > f.width || r.y1 + dy > f.height) return false;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      const uint32_t* cur = &f.current[size_t(y) * f.width + r.x0];
      const uint32_t* prev = &f.previous[size_t(y + dy) * f.width + size_t(r.x0 + dx)];
      if (std::memcmp(cur, prev, size_t(r.Width()) * 4) != 0) return false;
    }
    return true;
  };
  const SearchOffset shift = predicted.value_or(SearchOffset{});
  for (const SearchOffset& ring : RingSearchOffsets()) {
    const int64_t dx = int64_t{ring.dx} + shift.dx, dy = int64_t{ring.dy} + shift.dy;
    if (matches(dx, dy)) return SearchOffset{int32_t(dx), int32_t(dy)};
  }
  for (const SearchOffset& axis : AxisSearchOffsets()) {
    if (matches(axis.dx, axis.dy)) return axis;
  }
  return std::nullopt;
}

TEST(MotionSearchTest, BlockSearchEqualsThePlainScanOnPagesOfText) {
  // Lines of a few glyphs on a plain page, so that a tile matches at many offsets, on the
  // rings and on both axes, and the first in order must win; the page is scrolled by more
  // than the rings reach, with fresh lines coming in. A width that is no multiple of 16 and
  // a height beyond the axis reach give clipped tiles and vertical offsets near 399.
  constexpr int32_t kWidth = 200, kHeight = 560;
  std::vector<VectorWidth> widths{VectorWidth::k128};
  if (Avx2Available()) widths.push_back(VectorWidth::k256);
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    const int32_t lineHeight = 8 + int32_t(random() % 20), glyphWidth = 4 + int32_t(random() % 9);
    const uint32_t glyphs[] = {0xFF202020u, 0xFF2040A0u, 0xFFFFFFFFu};
    auto page = [&](int32_t x, int32_t y, uint32_t line) {
      const int32_t row = y % lineHeight, column = x % glyphWidth;
      if (row < 2 || column == 0) return 0xFFFFFFFFu;
      const uint32_t glyph = (line * 31u + uint32_t(x / glyphWidth) * 7u) % 5u;
      return glyph < 3 && ((row * 3 + column * glyph) % 4 != 0) ? glyphs[glyph] : 0xFFFFFFFFu;
    };
    TestFrames f(kWidth, kHeight);
    const int32_t scroll = int32_t(random() % 480) - 240;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        f.Prev(x, y) = page(x, y, uint32_t(y / lineHeight) % 9u);
        const int32_t from = y + scroll;
        f.Cur(x, y) = from >= 0 && from < kHeight ? page(x, from, uint32_t(from / lineHeight) % 9u)
                                                  : page(x, y, 9u + uint32_t(random() % 4));
      }
    for (int k = 0; k < 40; ++k) {
      const int32_t x0 = int32_t(random() % ((kWidth + 15) / 16)) * 16, y0 = int32_t(random() % (kHeight / 16)) * 16;
      const TileRect tile{x0, y0, std::min(x0 + 16, kWidth), y0 + 16};
      std::optional<SearchOffset> predicted;
      if (k % 3 == 1) predicted = SearchOffset{int32_t(random() % 101) - 50, int32_t(random() % 101) - 50};
      if (k % 3 == 2) predicted = SearchOffset{0, scroll + int32_t(random() % 7) - 3};
      const int32_t firstRow = int32_t(random() % 17), firstColumn = int32_t(random() % 17);
      const auto want = PlainBlockSearch(f, tile, predicted);
      for (VectorWidth vectors : widths) {
        EXPECT_EQ(FindMatchingBlock(f.Pair(vectors), tile, predicted, firstRow, firstColumn), want)
            << "seed " << seed << " tile " << x0 << "," << y0 << (vectors == VectorWidth::k256 ? " AVX2" : "");
      }
    }
  }
}

// The candidate loop written the plain way: one search after the other, picks erased from a
// copy of the list, the generator drawn only when the loop goes on.
std::vector<SearchOffset> PlainCandidateLoop(const FramePair& frames, const std::vector<MotionTile>& tiles,
                                             const ChangedBox& box, int32_t cx, int32_t cy,
                                             const std::optional<SearchOffset>& predicted, SimpleRandom& random) {
  auto qualifies = [&](const TileRect& r) {
    return r.x0 >= box.left && r.y0 >= box.top && r.x1 <= box.right && r.y1 <= box.bottom &&
           TileDeviation(frames, r) > 21.0;
  };
  auto distance = [&](const TileRect& r) {
    const double dx = cx - (r.x0 + r.x1) / 2.0, dy = cy - (r.y0 + r.y1) / 2.0;
    return dx * dx + dy * dy;
  };
  std::vector<size_t> order(tiles.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return distance(tiles[a].rect) < distance(tiles[b].rect); });
  std::vector<SearchOffset> offsets;
  int searches = 0;
  auto search = [&](const TileRect& r) {
    if (!qualifies(r)) return;
    ++searches;
    const auto found = FindMatchingBlock(frames, r, predicted);
    if (found && std::find(offsets.begin(), offsets.end(), *found) == offsets.end()) offsets.push_back(*found);
  };
  const size_t nearCount = std::min<size_t>(5, tiles.size());
  std::vector<size_t> working;
  for (size_t n = 0; n < order.size(); ++n) {
    if (n < nearCount) search(tiles[order[n]].rect);
  }
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (std::find(order.begin(), order.begin() + nearCount, i) == order.begin() + nearCount) working.push_back(i);
  }
  const size_t target = std::min<size_t>(8, tiles.size());
  while (offsets.size() < target && !working.empty() && searches < 16) {
    const size_t k = static_cast<size_t>(random.Next()) % working.size();
    const size_t picked = working[k];
    working.erase(working.begin() + static_cast<ptrdiff_t>(k));
    search(tiles[picked].rect);
  }
  return offsets;
}

TEST(MotionSearchTest, PlannedSearchEqualsThePlainLoopAndLeavesTheGeneratorAlike) {
  // Scenes with several blocks moved by different offsets, flat tiles and fresh noise, so
  // that the loop ends in every way: target reached, 16 searches, list exhausted. The larger
  // scenes change hundreds of tiles, nearly all to a flat colour, so that the picks run far
  // beyond the first few dozen (and in some through the whole list) before they end.
  size_t mostPicks = 0;
  for (uint32_t seed = 1; seed <= 56; ++seed) {
    std::mt19937 random(seed);
    const bool large = seed > 40;
    const int width = large ? 640 : 256, height = large ? 400 : 192;
    TestFrames f(width, height, 0xFF404040u);
    for (auto& p : f.previous) p = (random() % 3 == 0) ? 0xFF404040u : Noise(random);
    f.current = f.previous;
    const int blocks = large ? 100 + static_cast<int>(random() % 500) : 1 + static_cast<int>(random() % 24);
    for (int b = 0; b < blocks; ++b) {
      const int tx = 1 + static_cast<int>(random() % uint32_t(width / 16 - 2));
      const int ty = 1 + static_cast<int>(random() % uint32_t(height / 16 - 2));
      const int dx = static_cast<int>(random() % 61) - 30, dy = static_cast<int>(random() % 61) - 30;
      const int kind = large ? (random() % 40 == 0 ? static_cast<int>(random() % 3) : 3) : static_cast<int>(random() % 4);
      for (int y = ty * 16; y < ty * 16 + 16; ++y)
        for (int x = tx * 16; x < tx * 16 + 16; ++x) {
          const int sx = std::clamp(x + dx, 0, width - 1), sy = std::clamp(y + dy, 0, height - 1);
          f.Cur(x, y) = kind <= 1 ? f.Prev(sx, sy) : kind == 2 ? Noise(random) : 0xFF101010u + uint32_t(b);
        }
    }
    const ChangedTiles changed = FindChangedTiles(f);
    if (changed.tiles.empty()) continue;
    const int32_t cx = static_cast<int32_t>(random() % uint32_t(width));
    const int32_t cy = static_cast<int32_t>(random() % uint32_t(height));
    const std::optional<SearchOffset> predicted =
        seed % 2 ? std::optional<SearchOffset>{} : SearchOffset{int32_t(random() % 9) - 4, int32_t(random() % 9) - 4};
    SimpleRandom plain(seed * 7919u);
    SimpleRandom planned(seed * 7919u);
    const auto want = PlainCandidateLoop(f.Pair(), changed.tiles, changed.box, cx, cy, predicted, plain);
    const auto got = SelectMotionOffsets(f.Pair(), changed.tiles, changed.box, cx, cy, predicted, planned);
    EXPECT_EQ(got, want) << "seed " << seed;
    EXPECT_EQ(planned.State(), plain.State()) << "seed " << seed;
    MotionSearchPlan plan;
    PlanMotionSearch(f.Pair(), changed.tiles, changed.box, cx, cy, seed * 7919u, plan);
    mostPicks = std::max(mostPicks, plan.picks.size());
  }
  EXPECT_GT(mostPicks, 200u) << "no scene drew many picks";
}

}  // namespace
}  // namespace torvix
