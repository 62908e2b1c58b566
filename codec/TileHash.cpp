#include "codec/TileHash.h"

#include <cstddef>
#include <cstring>

namespace torvix {

namespace {

constexpr uint32_t kPrime1 = 0x9E3779B1u;
constexpr uint32_t kPrime2 = 0x85EBCA77u;
constexpr uint32_t kPrime3 = 0xC2B2AE3Du;

constexpr uint32_t RotateLeft(uint32_t v, int bits) { return (v << bits) | (v >> (32 - bits)); }

inline uint32_t Round(uint32_t lane, uint32_t input) { return RotateLeft(lane + input * kPrime2, 13) * kPrime1; }

}  // namespace

uint32_t TileHash(const uint32_t* topLeft, int32_t stride, int32_t rows) {
  // At least one 64-byte row, so the four-lane loop always runs and no tail of fewer than 16
  // bytes is ever left.
  uint32_t v1 = kPrime1 + kPrime2;
  uint32_t v2 = kPrime2;
  uint32_t v3 = 0;
  uint32_t v4 = 0u - kPrime1;
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* row = topLeft + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < 16; x += 4) {
      v1 = Round(v1, row[x]);
      v2 = Round(v2, row[x + 1]);
      v3 = Round(v3, row[x + 2]);
      v4 = Round(v4, row[x + 3]);
    }
  }
  uint32_t h = RotateLeft(v1, 1) + RotateLeft(v2, 7) + RotateLeft(v3, 12) + RotateLeft(v4, 18);
  h += static_cast<uint32_t>(rows) * 64u;
  h ^= h >> 15;
  h *= kPrime2;
  h ^= h >> 13;
  h *= kPrime3;
  h ^= h >> 16;
  return h;
}

}  // namespace torvix
