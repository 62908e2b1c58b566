// The picture of ScreenAnimator (the partner's side of the session benchmark) as SessionProbe
// (the supporter's side) reads it back from the viewer: a 256 x 256 client area, a frame
// counter of 16 bits in the top half and a marker that turns over at every key press.
#pragma once

#include <cstdint>

namespace torvix::bench {

inline constexpr int kAnimatorSize = 256;

// Bit i of the counter (Gray code, so that a picture caught between two frames reads as one
// of them) is a block of 64 x 32 pixels: column i % 4, row i / 4; white for 1, black for 0.
inline constexpr int kCounterBits = 16;
inline constexpr int kBitWidth = 64;
inline constexpr int kBitHeight = 32;
inline constexpr int BitLeft(int bit) { return (bit % 4) * kBitWidth; }
inline constexpr int BitTop(int bit) { return (bit / 4) * kBitHeight; }

// The marker: 64 x 64, white after an odd number of key presses, black after an even one.
inline constexpr int kMarkerLeft = 96;
inline constexpr int kMarkerTop = 160;
inline constexpr int kMarkerSize = 64;

// Everything else is this grey.
inline constexpr uint8_t kBackgroundGrey = 128;

inline constexpr uint16_t ToGray(uint16_t value) { return static_cast<uint16_t>(value ^ (value >> 1)); }
inline constexpr uint16_t FromGray(uint16_t gray) {
  uint16_t value = gray;
  for (uint16_t shift = gray >> 1; shift != 0; shift >>= 1) value ^= shift;
  return value;
}

// A read pixel counts as white above the middle of black and white.
inline constexpr bool IsWhite(uint8_t r, uint8_t g, uint8_t b) { return int(r) + int(g) + int(b) > 3 * 128; }

}  // namespace torvix::bench
