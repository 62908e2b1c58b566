// Pixel geometry shared by the tile encoder's steps: tile rectangles, the pair of frames the
// encoder compares, and the row comparison everything is built on.
//
// Pixels are 32 bits, blue in the lowest byte, then green, red and alpha; rows are `stride`
// pixels apart. All rectangles here have exclusive right and bottom edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvix {

inline constexpr int32_t kTileSize = 16;

struct TileRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;

  int32_t Width() const { return x1 - x0; }
  int32_t Height() const { return y1 - y0; }
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const TileRect&) const = default;
};

// The frame being coded and the one the viewer already has, both width x height pixels.
struct FramePair {
  const uint32_t* current = nullptr;
  const uint32_t* previous = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;  // pixels from one row to the next, in both frames

  const uint32_t* CurrentRow(int32_t x, int32_t y) const {
    return current + static_cast<ptrdiff_t>(y) * stride + x;
  }
  const uint32_t* PreviousRow(int32_t x, int32_t y) const {
    return previous + static_cast<ptrdiff_t>(y) * stride + x;
  }
};

// True when `count` pixels are equal. Own comparison rather than the C runtime's memcmp
// (slow in the Windows runtime for these short rows): 64 bytes per step without a branch
// inside the step, so the compiler turns each step into a few vector operations.
inline bool PixelsEqual(const uint32_t* a, const uint32_t* b, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    uint64_t diff = 0;
    for (int32_t k = 0; k < 16; k += 2) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + i + k, sizeof x);
      std::memcpy(&y, b + i + k, sizeof y);
      diff |= x ^ y;
    }
    if (diff != 0) return false;
  }
  uint32_t rest = 0;
  for (; i < count; ++i) rest |= a[i] ^ b[i];
  return rest == 0;
}

}  // namespace torvix
