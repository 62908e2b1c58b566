// The symbol coding of one tile as the codec defines it, written the plain way: pixel by
// pixel with the channels interleaved, single-precision chroma averages, a division per
// sample. What the encoder's tile coding is checked against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/VideoEncoderPixels.h"

namespace torvix::test {

struct ReferenceTile {
  std::vector<uint16_t> channel[3];
  std::vector<uint32_t> histogram = std::vector<uint32_t>(65536, 0);
};

// Turns a channel's levels into symbols: differences from the previous level, biased by m, with
// long runs shortened. Levels within 0..m give symbols 0..2m, which leaves 2m + 1 free as the run
// mark.
class ReferenceChannel {
 public:
  ReferenceChannel(std::vector<uint16_t>& out, std::vector<uint32_t>& histogram, int m)
      : out_(out), histogram_(histogram), m_(m) {}
  void Sample(int level) {
    const int symbol = first_ ? level + m_ : level - previous_ + m_;
    first_ = false;
    previous_ = level;
    // A run length is itself written as a symbol, so the cap keeps it below the end mark 65534.
    if (length_ > 0 && symbol == symbol_ && length_ < 65533) {
      ++length_;
      return;
    }
    Write();
    symbol_ = symbol;
    length_ = 1;
  }
  // Must follow the last Sample, because the final run is still pending until Write is called.
  void End() {
    Write();
    out_.push_back(65534);
    histogram_[65534]++;
  }

 private:
  void Write() {
    // From 11 equal symbols on, three replace the run: with m = 32, twelve times 32 becomes 65,
    // 12, 32. The length is counted in the same histogram as the differences. A length of 0, as
    // before the first sample, writes nothing.
    if (length_ >= 11) {
      for (int v : {2 * m_ + 1, length_, symbol_}) {
        out_.push_back(static_cast<uint16_t>(v));
        histogram_[v]++;
      }
    } else {
      for (int i = 0; i < length_; ++i) out_.push_back(static_cast<uint16_t>(symbol_));
      histogram_[symbol_] += length_;
    }
    length_ = 0;
  }
  std::vector<uint16_t>& out_;
  std::vector<uint32_t>& histogram_;
  int m_;
  bool first_ = true;
  int previous_ = 0;
  int symbol_ = 0;
  int length_ = 0;
};

// Rounds to the nearest of n + 1 levels, 0 to n inclusive: with n = 32 the step is 8, so 20 gives
// 2.5 and level 3, and 255 gives level 32.
inline int ReferenceQuantise(int v, int n) {
  const double q = v / (256.0 / n);
  if (q < 0) return 0;
  if (q > n) return n;
  return static_cast<int>(std::floor(q + 0.5));
}

// The three channels of the tile at `rect`; every symbol is also counted in `histogram`.
inline void CodeReferenceTile(const uint32_t* frame, int stride, int width, int height, const TileRect& rect, int l,
                              int c, bool cs, std::vector<uint16_t> (&channels)[3], std::vector<uint32_t>& histogram) {
  // One bias for all three channels, so that the run mark has the same value in each and they can
  // share one histogram.
  const int m = std::max(l, c);
  ReferenceChannel y(channels[0], histogram, m);
  ReferenceChannel cb(channels[1], histogram, m);
  ReferenceChannel cr(channels[2], histogram, m);
  auto at = [&](int px, int py) { return frame[size_t(py) * stride + px]; };
  auto luma = [&](uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Black gives 16 and white (220 * 255 >> 8) + 16 = 235.
    y.Sample(ReferenceQuantise(((66 * r + 129 * g + 25 * b) >> 8) + 16, l));
  };
  auto chroma = [&](int r, int g, int b) {
    cb.Sample(ReferenceQuantise(((112 * b - 74 * g - 38 * r) >> 8) + 128, c));
    cr.Sample(ReferenceQuantise(((112 * r - 94 * g - 18 * b) >> 8) + 128, c));
  };
  for (int ty = 0; ty < rect.Height(); ++ty) {
    const int py = rect.y0 + ty;
    if (!cs) {
      for (int px = rect.x0; px < rect.x1; ++px) {
        const uint32_t p = at(px, py);
        luma(p);
        chroma((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      }
    } else if (ty % 4 != 0) {
      for (int px = rect.x0; px < rect.x1; ++px) luma(at(px, py));
    } else {
      // Every fourth row takes one chroma sample per four pixels, so a 16 x 16 tile has 256 luma
      // but 16 samples per chroma channel. A width of 10 still gives three per row.
      for (int cx = 0; cx < rect.Width(); cx += 4) {
        const int px = rect.x0 + cx;
        luma(at(px, py));
        float sum[3] = {0, 0, 0};
        float weight = 0;
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) {
            const int sx = px + dx, sy = py + dy;
            // Neighbours may lie outside the tile, but column 0 and row 0 of the screen are left
            // out. At pixel (0, 0) only four neighbours count, with weights 6, 5, 5 and 4, and the
            // pixel itself does not.
            if (sx < 1 || sx >= width || sy < 1 || sy >= height) continue;
            const float w = static_cast<float>(8 - std::abs(dx) - std::abs(dy));
            const uint32_t p = at(sx, sy);
            sum[0] += w * static_cast<float>((p >> 16) & 0xFF);
            sum[1] += w * static_cast<float>((p >> 8) & 0xFF);
            sum[2] += w * static_cast<float>(p & 0xFF);
            weight += w;
          }
        }
        int rgb[3];
        // No pixel counted (a screen one pixel wide or high): 0/0, which the processor's
        // truncating conversion turns into the lowest integer, clamped to 0.
        for (int k = 0; k < 3; ++k) rgb[k] = weight == 0 ? 0 : std::clamp(static_cast<int>(sum[k] / weight), 0, 255);
        chroma(rgb[0], rgb[1], rgb[2]);
        // Luma stays in left-to-right order; the second bound ends a partial last group.
        for (int more = 1; more < 4 && cx + more < rect.Width(); ++more) luma(at(px + more, py));
      }
    }
  }
  y.End();
  cb.End();
  cr.End();
}

// Starts from empty channels and a zero histogram, whereas the overload above adds to what it is
// given.
inline ReferenceTile CodeReferenceTile(const std::vector<uint32_t>& frame, int stride, int width, int height,
                                       const TileRect& rect, int l, int c, bool cs) {
  ReferenceTile tile;
  CodeReferenceTile(frame.data(), stride, width, height, rect, l, c, cs, tile.channel, tile.histogram);
  return tile;
}

}  // namespace torvix::test
