#include "codec/TileHash.h"

#include <algorithm>
#include <cstring>

#if TORVIX_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace torvix {

namespace {

constexpr uint32_t kPrime1 = 0x9E3779B1u;
constexpr uint32_t kPrime2 = 0x85EBCA77u;
constexpr uint32_t kPrime3 = 0xC2B2AE3Du;
// The four lanes before the first round.
constexpr uint32_t kStart[4] = {kPrime1 + kPrime2, kPrime2, 0, 0u - kPrime1};

constexpr uint32_t RotateLeft(uint32_t v, int bits) { return (v << bits) | (v >> (32 - bits)); }

inline uint32_t Round(uint32_t lane, uint32_t input) { return RotateLeft(lane + input * kPrime2, 13) * kPrime1; }

// At least one 64-byte row, so the four-lane loop always runs and no tail of fewer than 16
// bytes is ever left.
uint32_t Finish(const uint32_t lanes[4], int32_t rows) {
  uint32_t h = RotateLeft(lanes[0], 1) + RotateLeft(lanes[1], 7) + RotateLeft(lanes[2], 12) + RotateLeft(lanes[3], 18);
  h += static_cast<uint32_t>(rows) * 64u;
  h ^= h >> 15;
  h *= kPrime2;
  h ^= h >> 13;
  h *= kPrime3;
  h ^= h >> 16;
  return h;
}

#if TORVIX_HAVE_AVX2_KERNELS
// Two tiles per register, the four lanes of one in each half; kPairs registers side by side,
// so that the multiplications of several tiles overlap instead of waiting on each other.
// `ahead` (up to eight, `aheadCount`) are the tiles hashed next: their rows are asked for
// alongside, one row per row hashed here. Below their first rows, which the change scan has
// just read, the rows of a changed tile are not in the cache, and rows a screen row apart
// are too far apart for the processor to guess.
template <int kPairs>
TORVIX_AVX2_KERNEL void HashTilePairs(const uint32_t* const* tops, int32_t stride, int32_t rows, uint32_t* hashes,
                                      const uint32_t* const* ahead, size_t aheadCount) {
  const __m256i prime1 = _mm256_set1_epi32(static_cast<int32_t>(kPrime1));
  const __m256i prime2 = _mm256_set1_epi32(static_cast<int32_t>(kPrime2));
  __m256i lanes[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    lanes[p] = _mm256_setr_epi32(static_cast<int32_t>(kStart[0]), static_cast<int32_t>(kStart[1]),
                                 static_cast<int32_t>(kStart[2]), static_cast<int32_t>(kStart[3]),
                                 static_cast<int32_t>(kStart[0]), static_cast<int32_t>(kStart[1]),
                                 static_cast<int32_t>(kStart[2]), static_cast<int32_t>(kStart[3]));
  }
  for (int32_t y = 0; y < rows; ++y) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
    for (size_t k = 0; k < aheadCount; ++k) __builtin_prefetch(ahead[k] + row);
    for (int32_t x = 0; x < 16; x += 4) {
      for (int p = 0; p < kPairs; ++p) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops[2 * p] + row + x));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tops[2 * p + 1] + row + x));
        const __m256i input = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        __m256i lane = _mm256_add_epi32(lanes[p], _mm256_mullo_epi32(input, prime2));
        lane = _mm256_or_si256(_mm256_slli_epi32(lane, 13), _mm256_srli_epi32(lane, 19));
        lanes[p] = _mm256_mullo_epi32(lane, prime1);
      }
    }
  }
  for (int p = 0; p < kPairs; ++p) {
    uint32_t both[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(both), lanes[p]);
    hashes[2 * p] = Finish(both, rows);
    hashes[2 * p + 1] = Finish(both + 4, rows);
  }
}

// Up to eight tiles; a lone last one of an odd count is hashed twice in one register.
TORVIX_AVX2_KERNEL void HashTilesAvx2(const uint32_t* const* tops, size_t count, int32_t stride, int32_t rows,
                                      uint32_t* hashes, const uint32_t* const* ahead, size_t aheadCount) {
  const uint32_t* padded[8];
  uint32_t out[8];
  std::copy(tops, tops + count, padded);
  if (count % 2 != 0) padded[count] = tops[count - 1];
  switch ((count + 1) / 2) {
    case 1: HashTilePairs<1>(padded, stride, rows, out, ahead, aheadCount); break;
    case 2: HashTilePairs<2>(padded, stride, rows, out, ahead, aheadCount); break;
    case 3: HashTilePairs<3>(padded, stride, rows, out, ahead, aheadCount); break;
    default: HashTilePairs<4>(padded, stride, rows, out, ahead, aheadCount); break;
  }
  std::copy(out, out + count, hashes);
}
#endif

}  // namespace

uint32_t TileHash(const uint32_t* topLeft, int32_t stride, int32_t rows) {
  uint32_t lanes[4] = {kStart[0], kStart[1], kStart[2], kStart[3]};
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* row = topLeft + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < 16; x += 4) {
      lanes[0] = Round(lanes[0], row[x]);
      lanes[1] = Round(lanes[1], row[x + 1]);
      lanes[2] = Round(lanes[2], row[x + 2]);
      lanes[3] = Round(lanes[3], row[x + 3]);
    }
  }
  return Finish(lanes, rows);
}

void TileRowHashes(const uint32_t* rowTop, int32_t stride, int32_t rows, const int32_t* columns, size_t count,
                   uint32_t* hashes, VectorWidth width) {
  size_t i = 0;
#if TORVIX_HAVE_AVX2_KERNELS
  // A lone tile is hashed faster by the scalar lanes, whose multiplications wait less.
  if (width == VectorWidth::k256) {
    const uint32_t* tops[2][8];
    int current = 0;
    auto gather = [&](size_t from, const uint32_t** into) {
      const size_t group = std::min<size_t>(8, count - from);
      for (size_t k = 0; k < group; ++k) into[k] = rowTop + static_cast<ptrdiff_t>(columns[from + k]) * 16;
      return group;
    };
    size_t group = count - i >= 2 ? gather(i, tops[current]) : 0;
    while (group != 0) {
      const size_t next = i + group;
      const size_t aheadCount = next < count ? gather(next, tops[current ^ 1]) : 0;
      HashTilesAvx2(tops[current], group, stride, rows, hashes + i, tops[current ^ 1], aheadCount);
      i = next;
      current ^= 1;
      group = count - i >= 2 ? aheadCount : 0;
    }
  }
#else
  (void)width;
#endif
  for (; i < count; ++i) hashes[i] = TileHash(rowTop + static_cast<ptrdiff_t>(columns[i]) * 16, stride, rows);
}

}  // namespace torvix
