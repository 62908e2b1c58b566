#include "codec/MotionSearch.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvix {

namespace {

constexpr int32_t kRingReach = 44;
constexpr int32_t kRingSide = 2 * kRingReach + 1;
constexpr int32_t kAxisReach = 399;

struct SearchOffsetTables {
  std::vector<SearchOffset> ring;
  std::vector<SearchOffset> axis;
  // The position in `ring` of each offset of the square, row by row (dy), then dx.
  std::vector<uint16_t> ringPosition;

  SearchOffsetTables() {
    ring.reserve(kRingOffsetCount);
    ringPosition.assign(size_t{kRingSide} * kRingSide, 0);
    for (int32_t r = 0; r <= kRingReach; ++r) {
      for (int32_t dx = -r; dx <= r; ++dx) {
        for (int32_t dy = -r; dy <= r; ++dy) {
          if (dx == r || dx == -r || dy == r || dy == -r) {
            ringPosition[size_t(dy + kRingReach) * kRingSide + size_t(dx + kRingReach)] =
                static_cast<uint16_t>(ring.size());
            ring.push_back({dx, dy});
          }
        }
      }
    }
    axis.reserve(kAxisOffsetCount);
    for (int32_t c = 0; c <= kAxisReach; ++c) {
      axis.push_back({c, 0});
      axis.push_back({0, c});
      axis.push_back({-c, 0});
      axis.push_back({0, -c});
    }
  }
};

const SearchOffsetTables& Tables() {
  static const SearchOffsetTables tables;
  return tables;
}

// Order statistics over the indices of the new list: the k-th index not yet taken, and its
// removal. A plan takes a few dozen tiles from thousands, so the taken ones are kept as a
// sorted list and the k-th is found by stepping over them; only when many were taken (a
// full-screen change to a flat colour, where hardly a tile qualifies) does a Fenwick tree
// over all indices take over, which finds and removes one in logarithmic time.
class RemainingTiles {
 public:
  explicit RemainingTiles(size_t count) : count_(count) {}

  // Removes and returns the k-th (0-based) index still there; k is below the count left.
  size_t TakeKth(size_t k) {
    if (tree_.empty() && taken_.size() == kListLimit) BuildTree();
    if (tree_.empty()) {
      size_t index = k;
      auto at = taken_.begin();
      for (; at != taken_.end() && *at <= index; ++at) ++index;
      taken_.insert(at, index);
      return index;
    }
    size_t position = 0;
    for (size_t step = top_; step != 0; step /= 2) {
      const size_t next = position + step;
      if (next <= count_ && tree_[next] <= k) {
        position = next;
        k -= tree_[next];
      }
    }
    RemoveFromTree(position);
    return position;
  }

  // Removes `index`, which is still there.
  void Take(size_t index) {
    if (tree_.empty() && taken_.size() == kListLimit) BuildTree();
    if (tree_.empty()) {
      taken_.insert(std::lower_bound(taken_.begin(), taken_.end(), index), index);
    } else {
      RemoveFromTree(index);
    }
  }

 private:
  static constexpr size_t kListLimit = 64;

  void BuildTree() {
    tree_.assign(count_ + 1, 0);
    for (size_t i = 1; i <= count_; ++i) {
      tree_[i] += 1;
      const size_t parent = i + (i & (~i + 1));
      if (parent <= count_) tree_[parent] += tree_[i];
    }
    while (top_ * 2 <= count_) top_ *= 2;
    for (size_t index : taken_) RemoveFromTree(index);
  }
  void RemoveFromTree(size_t index) {
    for (size_t i = index + 1; i <= count_; i += i & (~i + 1)) tree_[i] -= 1;
  }

  size_t count_;
  std::vector<size_t> taken_;  // ascending, while there is no tree
  std::vector<uint32_t> tree_;
  size_t top_ = 1;
};

// Offsets as bits by their place in a search order: reading the words in order gives that
// order without sorting what may be a thousand candidates on a page of text.
template <size_t kCount>
struct OffsetSet {
  uint64_t words[(kCount + 63) / 64] = {};

  void Add(size_t place) { words[place / 64] |= uint64_t{1} << (place % 64); }
  bool Has(size_t place) const { return (words[place / 64] >> (place % 64) & 1u) != 0; }
  // The first place in [from, to) in order for which matches(place) holds.
  template <typename Matches>
  std::optional<size_t> First(size_t from, size_t to, Matches&& matches) const {
    for (size_t word = from / 64; word < std::size(words) && word * 64 < to; ++word) {
      uint64_t bits = words[word];
      if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
      if (to - word * 64 < 64) bits &= (uint64_t{1} << (to - word * 64)) - 1;
      for (; bits != 0; bits &= bits - 1) {
        const size_t place = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        if (matches(place)) return place;
      }
    }
    return std::nullopt;
  }
};

// Pixels of the current frame that an offset must find again in the previous frame.
struct PixelProbe {
  int32_t x;
  int32_t y;
  uint32_t value;
};
struct PixelProbes {
  PixelProbe pixels[3];
};

// Calls found(i) for each i below `count`, in ascending order, for which every probe's pixel
// is found at offset (dx + i, dy) in the previous frame. Four offsets per step with SSE2;
// most steps find nothing.
template <typename Found>
void ForEachProbesMatch(const FramePair& frames, const PixelProbes& probes, int32_t dx, int32_t dy, int32_t count,
                        Found&& found) {
  const uint32_t* rows[3];
  for (int32_t k = 0; k < 3; ++k) rows[k] = frames.PreviousRow(probes.pixels[k].x + dx, probes.pixels[k].y + dy);
  int32_t i = 0;
#if defined(__SSE2__)
  __m128i want[3];
  for (int32_t k = 0; k < 3; ++k) want[k] = _mm_set1_epi32(static_cast<int32_t>(probes.pixels[k].value));
  auto equal4 = [&](int32_t k) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i)), want[k]);
  };
  for (; i + 4 <= count; i += 4) {
    int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(_mm_and_si128(equal4(0), equal4(1)), equal4(2))));
    for (; mask != 0; mask &= mask - 1) found(i + __builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < count; ++i) {
    if (rows[0][i] == probes.pixels[0].value && rows[1][i] == probes.pixels[1].value &&
        rows[2][i] == probes.pixels[2].value) {
      found(i);
    }
  }
}

bool Qualifies(const FramePair& frames, const TileRect& rect, const ChangedBox& box) {
  if (rect.x0 < box.left || rect.y0 < box.top || rect.x1 > box.right || rect.y1 > box.bottom) return false;
  return ScaledTileDeviation(frames, rect) > static_cast<uint64_t>(kMinDeviation) * kDeviationScale;
}

}  // namespace

void InitSearchOffsets() { Tables(); }
const std::vector<SearchOffset>& RingSearchOffsets() { return Tables().ring; }
const std::vector<SearchOffset>& AxisSearchOffsets() { return Tables().axis; }

SimpleRandom& ProcessRandom() {
  static SimpleRandom random(static_cast<uint32_t>(std::time(nullptr)));
  return random;
}

void SeedProcessRandom(uint32_t seed) { ProcessRandom().SetState(seed); }

namespace {

// Every row of `rect` in the current frame against the previous frame at (shiftedX,
// shiftedY), row `firstRow` first; both rectangles lie within the frame.
bool RowsEqualAt(const FramePair& frames, const TileRect& rect, int32_t shiftedX, int32_t shiftedY, int32_t firstRow) {
  const int32_t width = rect.Width();
  const int32_t height = rect.Height();
  if (width == kTileSize) {
    // The row that carries the detail first: it rejects most offsets. Comparing it a second
    // time below is cheaper than a branch per row.
    const uint32_t* current = frames.CurrentRow(rect.x0, rect.y0);
    const uint32_t* previous = frames.PreviousRow(shiftedX, shiftedY);
    const ptrdiff_t first = static_cast<ptrdiff_t>(firstRow) * frames.stride;
    return TileRowsEqual(current + first, previous + first, frames.stride, 1, frames.vectors) &&
           TileRowsEqual(current, previous, frames.stride, height, frames.vectors);
  }
  if (!PixelsEqual(frames.CurrentRow(rect.x0, rect.y0 + firstRow), frames.PreviousRow(shiftedX, shiftedY + firstRow),
                   width)) {
    return false;
  }
  for (int32_t row = 0; row < height; ++row) {
    if (row == firstRow) continue;
    if (!PixelsEqual(frames.CurrentRow(rect.x0, rect.y0 + row), frames.PreviousRow(shiftedX, shiftedY + row), width)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool BlockMatchesAt(const FramePair& frames, const TileRect& rect, SearchOffset offset, int32_t firstRow,
                    int32_t firstColumn) {
  if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 > frames.width || rect.y1 > frames.height) return false;
  // 64-bit sums: a predicted offset comes from window positions and may be large.
  const int64_t sx0 = int64_t{rect.x0} + offset.dx;
  const int64_t sy0 = int64_t{rect.y0} + offset.dy;
  if (sx0 < 0 || sy0 < 0 || int64_t{rect.x1} + offset.dx > frames.width ||
      int64_t{rect.y1} + offset.dy > frames.height) {
    return false;
  }
  if (rect.Empty()) return true;
  const auto shiftedX = static_cast<int32_t>(sx0);
  const auto shiftedY = static_cast<int32_t>(sy0);
  if (firstRow < 0 || firstRow >= rect.Height()) firstRow = 0;
  if (firstColumn < 0 || firstColumn >= rect.Width()) firstColumn = 0;
  if (*frames.CurrentRow(rect.x0 + firstColumn, rect.y0 + firstRow) !=
      *frames.PreviousRow(shiftedX + firstColumn, shiftedY + firstRow)) {
    return false;
  }
  return RowsEqualAt(frames, rect, shiftedX, shiftedY, firstRow);
}

std::optional<SearchOffset> FindMatchingBlock(const FramePair& frames, const TileRect& rect,
                                              const std::optional<SearchOffset>& predicted, int32_t firstRow,
                                              int32_t firstColumn) {
  const SearchOffset shift = predicted.value_or(SearchOffset{});
  const bool inside = !rect.Empty() && rect.x0 >= 0 && rect.y0 >= 0 && rect.x1 <= frames.width &&
                      rect.y1 <= frames.height;
  if (firstRow < 0 || firstRow >= rect.Height()) firstRow = 0;
  if (firstColumn < 0 || firstColumn >= rect.Width()) firstColumn = 0;
  // Most of up to 9521 offsets fail; what fails them is a few pixels: the range of offsets
  // that keep the rectangle inside the screen, then the detail pixel, the first pixel of
  // another colour (in a text tile the detail pixel is often background, which matches
  // anywhere on the page) and the pixel opposite the detail pixel (on a page of text the two
  // first ones still match at hundreds of offsets), and only then the rows, which decide. A
  // rectangle that is empty or not inside the screen takes BlockMatchesAt alone.
  PixelProbes probes;
  if (inside) {
    const int32_t probeX = rect.x0 + firstColumn;
    const int32_t probeY = rect.y0 + firstRow;
    const uint32_t probe = *frames.CurrentRow(probeX, probeY);
    int32_t otherX = probeX;
    int32_t otherY = probeY;
    for (int32_t y = rect.y0; y < rect.y1 && otherX == probeX && otherY == probeY; ++y) {
      const int32_t at = FirstDifferentFrom(frames.CurrentRow(rect.x0, y), probe, rect.Width());
      if (at < rect.Width()) otherX = rect.x0 + at, otherY = y;
    }
    const int32_t oppositeX = rect.x0 + rect.x1 - 1 - probeX;
    const int32_t oppositeY = rect.y0 + rect.y1 - 1 - probeY;
    probes = {{{probeX, probeY, probe},
               {otherX, otherY, *frames.CurrentRow(otherX, otherY)},
               {oppositeX, oppositeY, *frames.CurrentRow(oppositeX, oppositeY)}}};
  }
  // Whether the probes' pixels all match in the previous frame at `offset` (inside it).
  auto probesMatch = [&](SearchOffset offset) {
    for (const PixelProbe& p : probes.pixels) {
      if (*frames.PreviousRow(p.x + offset.dx, p.y + offset.dy) != p.value) return false;
    }
    return true;
  };
  auto matches = [&](SearchOffset offset) {
    if (inside) {
      if (offset.dx < -rect.x0 || offset.dx > frames.width - rect.x1 || offset.dy < -rect.y0 ||
          offset.dy > frames.height - rect.y1) {
        return false;
      }
      if (!probesMatch(offset)) return false;
    }
    return BlockMatchesAt(frames, rect, offset, firstRow, firstColumn);
  };
  // A prediction farther than the screen puts every ring offset outside it (and its sums
  // could overflow): only the axis offsets are left.
  const bool ringsInside = std::abs(int64_t{shift.dx}) <= int64_t{frames.width} + kRingReach &&
                           std::abs(int64_t{shift.dy}) <= int64_t{frames.height} + kRingReach;
  // Where both probes match, whether the rectangle's rows match too; the scans below found the
  // offsets inside the screen.
#if defined(__SSE2__)
  // On a page of text the probes still match at hundreds of offsets, and where the detail
  // pixel lies in a row of background even that row matches at dozens. The rows of the three
  // probes, which the scans have just read at each of those offsets, are held in registers
  // and compared in full before the compare of all rows, whose other rows are not yet in
  // the cache.
  const bool wholeWidth = inside && rect.Width() == kTileSize;
  int32_t probeRows[3] = {};
  __m128i probeRowPixels[3][4] = {};
  if (wholeWidth) {
    for (int32_t p = 0; p < 3; ++p) {
      probeRows[p] = probes.pixels[p].y;
      const uint32_t* row = frames.CurrentRow(rect.x0, probeRows[p]);
      for (int32_t k = 0; k < 4; ++k) {
        probeRowPixels[p][k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k));
      }
    }
  }
  auto probeRowsMatch = [&](SearchOffset offset) {
    if (!wholeWidth) return true;
    for (int32_t p = 0; p < 3; ++p) {
      const uint32_t* row = frames.PreviousRow(rect.x0 + offset.dx, probeRows[p] + offset.dy);
      __m128i all = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), probeRowPixels[p][0]);
      for (int32_t k = 1; k < 4; ++k) {
        all = _mm_and_si128(all, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * k)),
                                                 probeRowPixels[p][k]));
      }
      if (_mm_movemask_epi8(all) != 0xFFFF) return false;
    }
    return true;
  };
#else
  auto probeRowsMatch = [](SearchOffset) { return true; };
#endif
  auto rowsMatch = [&](SearchOffset offset) {
    return probeRowsMatch(offset) && RowsEqualAt(frames, rect, rect.x0 + offset.dx, rect.y0 + offset.dy, firstRow);
  };
  if (ringsInside && inside) {
    // The rings are a square around the prediction: the offsets at which the probe pixels
    // match are found row by row of the previous frame (the pixels of one dy lie side by
    // side) and tried in ring order; every other ring offset fails the probes anyway. Rows
    // are scanned outwards from the prediction: once the rows up to distance k are done, the
    // candidates of rings 0 to k are all known and are tried before any farther row is read,
    // so a tile that moved as predicted costs a few rows instead of the whole square.
    const int32_t dxLo = std::max(shift.dx - kRingReach, -rect.x0);
    const int32_t dxHi = std::min(shift.dx + kRingReach, frames.width - rect.x1);
    const int32_t dyLo = std::max(shift.dy - kRingReach, -rect.y0);
    const int32_t dyHi = std::min(shift.dy + kRingReach, frames.height - rect.y1);
    if (dxLo <= dxHi && dyLo <= dyHi) {
      OffsetSet<kRingOffsetCount> candidates;
      const std::vector<uint16_t>& position = Tables().ringPosition;
      const std::vector<SearchOffset>& ring = RingSearchOffsets();
      auto scanRow = [&](int32_t dy) {
        if (dy < dyLo || dy > dyHi) return;
        const uint16_t* positions = &position[size_t(dy - shift.dy + kRingReach) * kRingSide];
        ForEachProbesMatch(frames, probes, dxLo, dy, dxHi - dxLo + 1,
                           [&](int32_t i) { candidates.Add(positions[dxLo + i - shift.dx + kRingReach]); });
      };
      auto shifted = [&](size_t place) { return SearchOffset{ring[place].dx + shift.dx, ring[place].dy + shift.dy}; };
      size_t tried = 0;  // the places below have been tried
      for (int32_t k = 0; k <= kRingReach; ++k) {
        scanRow(shift.dy - k);
        if (k != 0) scanRow(shift.dy + k);
        const auto ringsEnd = static_cast<size_t>(2 * k + 1) * static_cast<size_t>(2 * k + 1);
        const auto found = candidates.First(tried, ringsEnd, [&](size_t place) { return rowsMatch(shifted(place)); });
        if (found) return shifted(*found);
        tried = ringsEnd;
      }
    }
  } else if (ringsInside) {
    for (const SearchOffset& ring : RingSearchOffsets()) {
      const SearchOffset offset{ring.dx + shift.dx, ring.dy + shift.dy};
      if (matches(offset)) return offset;
    }
  }
  const std::vector<SearchOffset>& axis = AxisSearchOffsets();
  if (!inside) {
    for (const SearchOffset& offset : axis) {
      if (matches(offset)) return offset;
    }
    return std::nullopt;
  }
  // The axis offsets: the horizontal ones found along the probes' rows, which the tile's own
  // rows share, the vertical ones probed down the probes' columns only as far as the first
  // match (every probe there reads another row of the frame). Distance c comes in the order
  // (c, 0), (0, c), (-c, 0), (0, -c), at places 4c to 4c + 3. Without a prediction the rings
  // have already tried every axis offset up to their reach, and none matched.
  OffsetSet<kAxisOffsetCount> horizontal;
  const int32_t dxLo = std::max(-kAxisReach, -rect.x0);
  const int32_t dxHi = std::min(kAxisReach, frames.width - rect.x1);
  ForEachProbesMatch(frames, probes, dxLo, 0, dxHi - dxLo + 1, [&](int32_t i) {
    const int32_t dx = dxLo + i;
    horizontal.Add(dx >= 0 ? 4 * size_t(dx) : 4 * size_t(-dx) + 2);
  });
  const int32_t dyLo = std::max(-kAxisReach, -rect.y0);
  const int32_t dyHi = std::min(kAxisReach, frames.height - rect.y1);
  const bool ringsTried = ringsInside && shift.dx == 0 && shift.dy == 0;
  for (int32_t c = ringsTried ? kRingReach + 1 : 0; c <= kAxisReach; ++c) {
    const size_t place = 4 * size_t(c);
    auto vertical = [&](int32_t dy) { return dy >= dyLo && dy <= dyHi && probesMatch({0, dy}) && rowsMatch({0, dy}); };
    if (horizontal.Has(place) && rowsMatch(axis[place])) return axis[place];
    if (vertical(c)) return axis[place + 1];
    if (horizontal.Has(place + 2) && rowsMatch(axis[place + 2])) return axis[place + 2];
    if (vertical(-c)) return axis[place + 3];
  }
  return std::nullopt;
}

namespace {

#if defined(__SSE2__)
// ScaledTileDeviation of a rectangle 16 pixels wide. With a channel's sum S = 256q + r
// (0 <= r < 256), |256v - S| is 256(v - q) - r where v > q and 256(q - v) + r where v <= q,
// so the channel's total is 256 x the sum of |v - q| plus r x (the count of v <= q minus the
// count of v > q): byte arithmetic, four pixels and all three channels per step.
uint64_t ScaledDeviationOf16(const FramePair& frames, const TileRect& rect) {
  const int32_t rows = rect.Height();
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](int32_t y, int32_t k) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames.CurrentRow(rect.x0 + 4 * k, y))),
                         colour);
  };
  // Sums in 16-bit lanes (B, G, R, A of two pixels): each lane adds 8 values per row, at most
  // 128 x 255 over 16 rows.
  const __m128i first = _mm_set1_epi32(static_cast<int32_t>(*frames.CurrentRow(rect.x0, rect.y0) & 0x00FFFFFFu));
  __m128i sums = zero;
  __m128i differs = zero;
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    for (int32_t k = 0; k < 4; ++k) {
      const __m128i px = load(y, k);
      differs = _mm_or_si128(differs, _mm_xor_si128(px, first));
      sums = _mm_add_epi16(sums, _mm_add_epi16(_mm_unpacklo_epi8(px, zero), _mm_unpackhi_epi8(px, zero)));
    }
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(differs, zero)) == 0xFFFF) return 0;  // one colour
  alignas(16) uint16_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
  uint32_t sum[3];
  uint32_t mean[3];
  for (int32_t c = 0; c < 3; ++c) {
    sum[c] = uint32_t{lanes[c]} + lanes[c + 4];
    mean[c] = sum[c] >> 8;
  }
  const __m128i means = _mm_set1_epi32(static_cast<int32_t>(mean[2] << 16 | mean[1] << 8 | mean[0]));
  __m128i distance = zero;  // sums of |v - q| in the two 64-bit halves
  __m128i atMost = zero;    // per byte lane, the count of v <= q (at most 64)
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    for (int32_t k = 0; k < 4; ++k) {
      const __m128i px = load(y, k);
      distance = _mm_add_epi64(distance, _mm_sad_epu8(px, means));
      atMost = _mm_sub_epi8(atMost, _mm_cmpeq_epi8(_mm_subs_epu8(px, means), zero));
    }
  }
  alignas(16) uint8_t counts[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), atMost);
  const auto pixels = static_cast<int64_t>(16 * rows);
  int64_t total = 256 * (static_cast<int64_t>(_mm_cvtsi128_si32(distance)) +
                         static_cast<int64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(distance, distance))));
  for (int32_t c = 0; c < 3; ++c) {
    const int64_t notAbove = int64_t{counts[c]} + counts[c + 4] + counts[c + 8] + counts[c + 12];
    total += static_cast<int64_t>(sum[c] & 0xFF) * (2 * notAbove - pixels);
  }
  return static_cast<uint64_t>(total);
}
#endif

}  // namespace

uint64_t ScaledTileDeviation(const FramePair& frames, const TileRect& rect) {
#if defined(__SSE2__)
  if (rect.Width() == kTileSize && rect.Height() > 0 && rect.Height() <= kTileSize) {
    return ScaledDeviationOf16(frames, rect);
  }
#endif
  int64_t sum[3] = {0, 0, 0};
  uint32_t differs = 0;
  const uint32_t firstPixel = rect.Empty() ? 0 : *frames.CurrentRow(rect.x0, rect.y0);
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const uint32_t* row = frames.CurrentRow(rect.x0, y);
    for (int32_t x = 0; x < rect.Width(); ++x) {
      const uint32_t p = row[x];
      differs |= (p ^ firstPixel) & 0x00FFFFFFu;
      sum[0] += p & 0xFF;
      sum[1] += (p >> 8) & 0xFF;
      sum[2] += (p >> 16) & 0xFF;
    }
  }
  if (differs == 0) return 0;  // one colour: no deviation (most flat tiles end here)
  uint64_t total = 0;
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const uint32_t* row = frames.CurrentRow(rect.x0, y);
    for (int32_t x = 0; x < rect.Width(); ++x) {
      const uint32_t p = row[x];
      for (int32_t c = 0; c < 3; ++c) {
        const int64_t scaled = 256 * static_cast<int64_t>((p >> (8 * c)) & 0xFF) - sum[c];
        total += static_cast<uint64_t>(scaled < 0 ? -scaled : scaled);
      }
    }
  }
  return total;
}

void PlanMotionSearch(const FramePair& frames, const std::vector<MotionTile>& newTiles, const ChangedBox& box,
                      int32_t cursorX, int32_t cursorY, uint32_t randomState, MotionSearchPlan& plan) {
  plan.searches.clear();
  plan.picks.clear();
  plan.nearSearches = 0;
  plan.target = std::min(kMaxOffsets, newTiles.size());
  plan.randomStateAfter = randomState;
  const size_t count = newTiles.size();
  if (count == 0) return;

  // Distances to the tile centres, doubled so that half-pixel centres of clipped tiles stay
  // exact; equal distances keep list order, which fixes the output for a given input. The
  // nearest few in that order, in one pass.
  auto distance = [&](size_t i) {
    const TileRect& r = newTiles[i].rect;
    const int64_t ex = 2 * int64_t{cursorX} - (int64_t{r.x0} + r.x1);
    const int64_t ey = 2 * int64_t{cursorY} - (int64_t{r.y0} + r.y1);
    return ex * ex + ey * ey;
  };
  std::pair<int64_t, size_t> nearest[kNearCandidates];
  size_t nearCount = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::pair<int64_t, size_t> candidate{distance(i), i};
    if (nearCount == kNearCandidates && !(candidate < nearest[nearCount - 1])) continue;
    size_t at = nearCount < kNearCandidates ? nearCount++ : nearCount - 1;
    for (; at > 0 && candidate < nearest[at - 1]; --at) nearest[at] = nearest[at - 1];
    nearest[at] = candidate;
  }

  RemainingTiles remaining(count);
  for (size_t n = 0; n < nearCount; ++n) {
    const size_t i = nearest[n].second;
    remaining.Take(i);
    if (Qualifies(frames, newTiles[i].rect, box)) {
      plan.searches.push_back({newTiles[i].rect, newTiles[i].detailRow, newTiles[i].detailColumn});
    }
  }
  plan.nearSearches = plan.searches.size();

  size_t left = count - nearCount;
  SimpleRandom random(randomState);
  while (left > 0 && plan.searches.size() < static_cast<size_t>(kMaxSearches)) {
    const uint32_t before = random.State();
    const size_t k = static_cast<size_t>(random.Next()) % left;
    const size_t i = remaining.TakeKth(k);
    --left;
    int32_t search = -1;
    if (Qualifies(frames, newTiles[i].rect, box)) {
      search = static_cast<int32_t>(plan.searches.size());
      plan.searches.push_back({newTiles[i].rect, newTiles[i].detailRow, newTiles[i].detailColumn});
    }
    plan.picks.push_back({search, before});
  }
  plan.randomStateAfter = random.State();
}

std::optional<SearchOffset> RunPlannedSearch(const FramePair& frames, const MotionSearchPlan& plan, size_t search,
                                             const std::optional<SearchOffset>& predicted) {
  const MotionSearchPlan::Search& s = plan.searches[search];
  return FindMatchingBlock(frames, s.rect, predicted, s.detailRow, s.detailColumn);
}

std::vector<SearchOffset> FinishMotionSearch(const MotionSearchPlan& plan,
                                             const std::vector<std::optional<SearchOffset>>& results,
                                             SimpleRandom& random) {
  std::vector<SearchOffset> offsets;
  int32_t searches = 0;
  auto add = [&offsets](const std::optional<SearchOffset>& found) {
    if (found && std::find(offsets.begin(), offsets.end(), *found) == offsets.end()) offsets.push_back(*found);
  };
  for (size_t i = 0; i < plan.nearSearches; ++i) {
    ++searches;
    add(results[i]);
  }
  for (const MotionSearchPlan::Pick& pick : plan.picks) {
    if (offsets.size() >= plan.target || searches >= kMaxSearches) {
      random.SetState(pick.randomStateBefore);  // this pick is never drawn
      return offsets;
    }
    if (pick.search >= 0) {
      ++searches;
      add(results[static_cast<size_t>(pick.search)]);
    }
  }
  random.SetState(plan.randomStateAfter);
  return offsets;
}

std::vector<SearchOffset> SelectMotionOffsets(const FramePair& frames, const std::vector<MotionTile>& newTiles,
                                              const ChangedBox& box, int32_t cursorX, int32_t cursorY,
                                              const std::optional<SearchOffset>& predicted, SimpleRandom& random) {
  MotionSearchPlan plan;
  PlanMotionSearch(frames, newTiles, box, cursorX, cursorY, random.State(), plan);
  std::vector<std::optional<SearchOffset>> results(plan.searches.size());
  for (size_t i = 0; i < plan.searches.size(); ++i) results[i] = RunPlannedSearch(frames, plan, i, predicted);
  return FinishMotionSearch(plan, results, random);
}

}  // namespace torvix
