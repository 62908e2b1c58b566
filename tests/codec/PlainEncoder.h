// The tile encoder written the plain way, for byte-for-byte comparison with VideoEncoder:
// every tile compared row by row with memcmp, every changed tile hashed with the library
// XXH32 over a copy of its rows, the candidate search one search after the other with the
// deviation in double precision, each offset tested by a full row compare, the tile symbols
// from the plain tile coding, the Huffman code built over the whole 65536-symbol histogram
// and the tile streams written with BitWriter::Put one code at a time. It shares with the
// encoder only what defines the format: the frame header and its lists, the map coding, the
// Huffman tree and the offset tables.
//
// Use: Encode a frame, then (when it produced one) Commit the cache and Keep the frame, as the
// session does with the encoder. One thread.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/BitStream.h"
#include "codec/EncodingParams.h"
#include "codec/FrameLists.h"
#include "codec/HuffmanCoder.h"
#include "codec/MotionSearch.h"
#include "codec/PacketBuffer.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoEncoder.h"
#include "codec/VideoEncoderFrameHeader.h"
#include "tests/codec/ReferenceTileCoding.h"

namespace torvix::test {

// Keeps the previous frame, the last Huffman code and the random generator between calls, so a
// frame's output depends on the seed and on the whole sequence of earlier calls.
class PlainEncoder {
 public:
  PlainEncoder(int32_t width, int32_t height, uint8_t screenIndex, const EncodingParams& params, uint32_t seed)
      : width_(width),
        height_(height),
        screenIndex_(screenIndex),
        params_(params),
        random_(seed),
        previous_(size_t(width) * size_t(height), 0),
        coder_(kCodecSymbolCount) {}

  // The request stays pending until an Encode finds a tile inside its area. That frame skips the
  // motion search, but cache hits still count.
  void RefreshEveryTile() { refresh_ = true; }

  // The coded frame, or nothing when no tile changed. `frame` must be width x height.
  std::optional<std::vector<uint8_t>> Encode(const FrameView& frame, const PixelRect& area,
                                             const std::optional<SearchOffset>& predicted, int32_t cursorX,
                                             int32_t cursorY) {
    // Keep reads the pixels through this view again, so they must stay in place and unchanged
    // until then.
    current_ = frame;
    // Rounded up, so the last column and row may be partial: 1920 x 1080 gives 120 x 68 tiles, the
    // lowest ones 8 pixels high.
    const int32_t across = (width_ + 15) / 16, down = (height_ + 15) / 16;
    auto rectOf = [&](int32_t col, int32_t row) {
      return TileRect{col * 16, row * 16, std::min(col * 16 + 16, width_), std::min(row * 16 + 16, height_)};
    };
    struct Tile {
      int32_t col, row;
      TileRect rect;
    };
    std::vector<Tile> changed;
    // Starts inverted so that the first changed tile sets all four sides. The right and bottom
    // sides are inclusive, unlike those of TileRect, hence the - 1 and + 1 where the two meet.
    ChangedBox box{width_ + 1, height_ + 1, -1, -1};
    for (int32_t row = 0; row < down; ++row) {
      for (int32_t col = 0; col < across; ++col) {
        const TileRect r = rectOf(col, row);
        if (!(r.x0 < area.right && area.left < r.x1 && r.y0 < area.bottom && area.top < r.y1)) continue;
        bool differs = refresh_;
        for (int32_t y = r.y0; y < r.y1 && !differs; ++y) {
          differs = std::memcmp(Cur(r.x0, y), Prev(r.x0, y), size_t(r.Width()) * 4) != 0;
        }
        if (!differs) continue;
        changed.push_back({col, row, r});
        box.left = std::min(box.left, r.x0);
        box.top = std::min(box.top, r.y0);
        box.right = std::max(box.right, r.x1 - 1);
        box.bottom = std::max(box.bottom, r.y1 - 1);
      }
    }
    const bool refreshed = refresh_;
    // Returning before refresh_ is cleared keeps a refresh request alive for the next frame.
    if (changed.empty()) return std::nullopt;
    refresh_ = false;

    // The map covers only the tiles spanned by the box: left 32 and right 79 give col0 = 2 and
    // cols = 4 - 2 + 1 = 3.
    const int32_t col0 = box.left / 16, row0 = box.top / 16;
    const int32_t cols = box.right / 16 - col0 + 1, rows = box.bottom / 16 - row0 + 1;
    // Entries are 0 for unchanged, 1 for coded, 2 for cached and 3 + k for moved by offset k.
    // Candidates returns at most 8 offsets, so the largest entry is 10 and fits a nibble.
    std::vector<uint8_t> map(size_t(cols) * size_t(rows), 0);
    auto entry = [&](const Tile& t) -> uint8_t& { return map[size_t(t.row - row0) * size_t(cols) + size_t(t.col - col0)]; };
    VideoEncoderFrameHeader header;
    std::vector<Tile> fresh;
    std::vector<uint32_t> hashes;  // per fresh tile
    for (const Tile& t : changed) {
      std::vector<uint32_t> pixels;
      for (int32_t y = t.rect.y0; y < t.rect.y1; ++y) pixels.insert(pixels.end(), Cur(t.rect.x0, y), Cur(t.rect.x1, y));
      const uint32_t hash = XXH32(pixels.data(), pixels.size() * 4, 0);
      // Lookup runs for every changed tile, but its answer is dropped in the screen's last column
      // and row, even where those tiles are full size.
      const bool hit = cache_->Lookup(hash) && t.col != across - 1 && t.row != down - 1;
      if (hit) {
        // Slots are listed in the row-by-row order of the changed tiles, so the nth slot belongs
        // to the nth map entry of 2.
        header.cachedTileSlots.push_back(hash % TileCacheIndex::kSlotCount);
        entry(t) = 2;
      } else {
        fresh.push_back(t);
        hashes.push_back(hash);
      }
    }

    std::vector<SearchOffset> offsets;
    if (!fresh.empty() && !refreshed) offsets = Candidates(fresh, box, cursorX, cursorY, predicted);

    std::vector<uint32_t>& histogram = histogram_;
    std::fill(histogram.begin(), histogram.end(), 0u);
    std::vector<std::vector<uint16_t>> symbols;
    const int32_t l = params_.lumaLevels, c = params_.chromaLevels;
    for (size_t i = 0; i < fresh.size(); ++i) {
      const Tile& t = fresh[i];
      const TileRect rect{std::max(t.rect.x0, box.left), std::max(t.rect.y0, box.top),
                          std::min(t.rect.x1, box.right + 1), std::min(t.rect.y1, box.bottom + 1)};
      int moved = -1;
      // The first matching offset wins, so the order in which Candidates found the offsets decides
      // the map entry.
      for (size_t k = 0; k < offsets.size() && moved < 0; ++k) {
        if (Matches(rect, offsets[k])) moved = int(k);
      }
      if (moved >= 0) {
        entry(t) = uint8_t(3 + moved);
        continue;
      }
      entry(t) = 1;
      // Tiles on the rim of the map are coded but their hashes are not listed: in a 3 x 3 map only
      // the centre tile can be, and in a map two tiles wide none.
      const bool border = t.col == col0 || t.col == col0 + cols - 1 || t.row == row0 || t.row == row0 + rows - 1;
      if (!border) header.newTileHashes.push_back(hashes[i]);
      std::vector<uint16_t> channels[3];
      CodeReferenceTile(current_.pixels, current_.rowPitch / 4, width_, height_, rect, l, c,
                        params_.chromaSubsampling, channels, histogram);
      std::vector<uint16_t> all;
      for (auto& channel : channels) all.insert(all.end(), channel.begin(), channel.end());
      symbols.push_back(std::move(all));
    }
    if (!symbols.empty()) {
      // Inserted only after all lookups of this frame, so two identical new tiles in one frame do
      // not find each other through the cache.
      for (uint32_t hash : header.newTileHashes) cache_->Insert(hash);
      coder_.Build(histogram.data(), histogram.size());
      built_ = true;
    }

    header.screenIndex = screenIndex_;
    header.left = uint32_t(box.left);
    header.top = uint32_t(box.top);
    header.right = uint32_t(box.right);
    header.bottom = uint32_t(box.bottom);
    // A match keeps the shifted tile inside the frame, so the offset is smaller than the frame's
    // size and the cast keeps its value for sides up to 32768.
    for (const SearchOffset& o : offsets) header.offsets.push_back({int16_t(o.dx), int16_t(o.dy)});
    header.mapEntries = uint32_t(map.size());
    header.mapBits = EncodeNibbleRuns(map.data(), map.size(), header.mapBytes);
    // built_ is never reset: a frame without coded tiles passes on the code from the last frame
    // that had some, and null goes out only before the first build.
    header.SetCoder(built_ ? &coder_ : nullptr);
    // The size is taken once all header fields are set. The tile bits are then appended behind the
    // header, which may move the storage of out, so buffer must not be used after Serialize.
    std::vector<uint8_t> out(header.GetSize());
    PacketBuffer buffer = PacketBuffer::Wrap(out.data(), out.size());
    header.Serialize(buffer);
    for (const auto& tile : symbols) {
      // Each tile gets its own writer and flush, so no partly filled bits carry over into the next
      // tile.
      BitWriter bits;
      for (uint16_t symbol : tile) bits.Put(out, coder_.Code(symbol).code, coder_.Code(symbol).length);
      bits.Flush(out);
    }
    return out;
  }

  // The last frame becomes the previous one (after a produced frame).
  void Keep() {
    // Copies the whole frame, also outside the area given to Encode; a change that the area left
    // out will not show as a difference later. Row by row, because previous_ has no padding while
    // the frame may.
    for (int32_t y = 0; y < height_; ++y) std::memcpy(Prev(0, y), Cur(0, y), size_t(width_) * 4);
  }

  // Only the address is kept: the cache must outlive its use here and be set before an Encode that
  // finds a changed tile.
  void UseCache(TileCacheIndex& cache) { cache_ = &cache; }
  SimpleRandom& Random() { return random_; }

 private:
  const uint32_t* Cur(int32_t x, int32_t y) const {
    return current_.pixels + ptrdiff_t(y) * (current_.rowPitch / 4) + x;
  }
  uint32_t* Prev(int32_t x, int32_t y) { return previous_.data() + ptrdiff_t(y) * width_ + x; }
  const uint32_t* Prev(int32_t x, int32_t y) const { return previous_.data() + ptrdiff_t(y) * width_ + x; }

  // Tests whether r in the current frame equals the previous frame at r + o, so content that moved
  // down by 10 rows matches with dy = -10. Sums are 64-bit so that a large offset cannot wrap past
  // the bounds checks.
  bool Matches(const TileRect& r, SearchOffset o) const {
    const int64_t sx = int64_t{r.x0} + o.dx, sy = int64_t{r.y0} + o.dy;
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > width_ || r.y1 > height_) return false;
    if (sx < 0 || sy < 0 || int64_t{r.x1} + o.dx > width_ || int64_t{r.y1} + o.dy > height_) return false;
    for (int32_t y = r.y0; y < r.y1; ++y) {
      if (std::memcmp(Cur(r.x0, y), Prev(int32_t(sx), int32_t(sy - r.y0 + y)), size_t(r.Width()) * 4) != 0) {
        return false;
      }
    }
    return true;
  }

  // Mean absolute deviation from the mean, averaged over the three low bytes of the pixel. The
  // fixed divisor 256 needs a full 16 x 16 tile, which the box test in qualifies ensures before
  // this is called.
  double Deviation(const TileRect& r) const {
    double total = 0;
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) sum += (*Cur(x, y) >> (8 * k)) & 0xFF;
      const double mean = sum / 256;
      double spread = 0;
      for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x) spread += std::abs(double((*Cur(x, y) >> (8 * k)) & 0xFF) - mean);
      total += spread / 256;
    }
    return total / 3;
  }

  template <typename Tile>
  std::vector<SearchOffset> Candidates(const std::vector<Tile>& fresh, const ChangedBox& box, int32_t cx, int32_t cy,
                                       const std::optional<SearchOffset>& predicted) {
    auto qualifies = [&](const TileRect& r) {
      // As box.right is inclusive and r.x1 exclusive, the box's last column fails: with right =
      // 79, a tile ending at 80 is out and one ending at 64 passes. The same holds for the bottom
      // row.
      return r.x0 >= box.left && r.y0 >= box.top && r.x1 <= box.right && r.y1 <= box.bottom && Deviation(r) > 21.0;
    };
    std::vector<SearchOffset> offsets;
    int searches = 0;
    auto search = [&](const TileRect& r) {
      if (!qualifies(r)) return;
      // Only qualifying tiles count towards the limit of 16; a flat tile costs no search.
      ++searches;
      std::optional<SearchOffset> found;
      // The prediction shifts only the ring offsets; the axis offsets are tried unshifted, and
      // only when no ring offset matched.
      const SearchOffset shift = predicted.value_or(SearchOffset{});
      for (const SearchOffset& ring : RingSearchOffsets()) {
        const int64_t dx = int64_t{ring.dx} + shift.dx, dy = int64_t{ring.dy} + shift.dy;
        if (std::abs(dx) > 65536 || std::abs(dy) > 65536) continue;  // outside any screen
        if (Matches(r, {int32_t(dx), int32_t(dy)})) {
          found = SearchOffset{int32_t(dx), int32_t(dy)};
          break;
        }
      }
      for (size_t a = 0; !found && a < AxisSearchOffsets().size(); ++a) {
        if (Matches(r, AxisSearchOffsets()[a])) found = AxisSearchOffsets()[a];
      }
      if (found && std::find(offsets.begin(), offsets.end(), *found) == offsets.end()) offsets.push_back(*found);
    };
    auto distance = [&](const TileRect& r) {
      const double dx = cx - (r.x0 + r.x1) / 2.0, dy = cy - (r.y0 + r.y1) / 2.0;
      return dx * dx + dy * dy;
    };
    std::vector<size_t> order(fresh.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so tiles equally far from the cursor keep their row-by-row order and the choice of
    // the nearest five is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return distance(fresh[a].rect) < distance(fresh[b].rect); });
    const size_t nearCount = std::min<size_t>(5, fresh.size());
    for (size_t n = 0; n < nearCount; ++n) search(fresh[order[n]].rect);
    std::vector<size_t> working;
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (std::find(order.begin(), order.begin() + ptrdiff_t(nearCount), i) == order.begin() + ptrdiff_t(nearCount)) {
        working.push_back(i);
      }
    }
    // With 6 fresh tiles the loop stops at 6 offsets; with 5 or fewer, working is empty and no
    // random number is drawn.
    const size_t target = std::min<size_t>(8, fresh.size());
    while (offsets.size() < target && !working.empty() && searches < 16) {
      // One number is drawn per pass, even if the tile then fails qualifies. Erasing keeps the
      // rest in order, which matters because the next draw indexes this list.
      const size_t k = size_t(random_.Next()) % working.size();
      const size_t picked = working[k];
      working.erase(working.begin() + ptrdiff_t(k));
      search(fresh[picked].rect);
    }
    return offsets;
  }

  const int32_t width_, height_;
  const uint8_t screenIndex_;
  const EncodingParams params_;
  SimpleRandom random_;
  std::vector<uint32_t> previous_;
  FrameView current_;
  TileCacheIndex* cache_ = nullptr;
  HuffmanCoder coder_;
  std::vector<uint32_t> histogram_ = std::vector<uint32_t>(kCodecSymbolCount, 0);
  bool built_ = false;
  bool refresh_ = false;
};

}  // namespace torvix::test
