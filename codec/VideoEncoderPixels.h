// Pixel geometry shared by the tile encoder's steps: tile rectangles, the pair of frames the
// encoder compares, and the row comparison everything is built on.
//
// Pixels are 32 bits, blue in the lowest byte, then green, red and alpha; rows are `stride`
// pixels apart. All rectangles here have exclusive right and bottom edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/VectorSupport.h"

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
  VectorWidth vectors = VectorWidth::k128;  // the kernels that compare them

  const uint32_t* CurrentRow(int32_t x, int32_t y) const {
    return current + static_cast<ptrdiff_t>(y) * stride + x;
  }
  const uint32_t* PreviousRow(int32_t x, int32_t y) const {
    return previous + static_cast<ptrdiff_t>(y) * stride + x;
  }
};

// True when `count` pixels are equal. Own comparison rather than the C runtime's memcmp
// (slow in the Windows runtime for these short rows): sixteen pixels per step, one branch
// per step.
inline bool PixelsEqual(const uint32_t* a, const uint32_t* b, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  auto equal4 = [a, b](int32_t at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  for (; i + 16 <= count; i += 16) {
    const __m128i all =
        _mm_and_si128(_mm_and_si128(equal4(i), equal4(i + 4)), _mm_and_si128(equal4(i + 8), equal4(i + 12)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  for (; i + 4 <= count; i += 4) {
    if (_mm_movemask_epi8(equal4(i)) != 0xFFFF) return false;
  }
#else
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
#endif
  uint32_t rest = 0;
  for (; i < count; ++i) rest |= a[i] ^ b[i];
  return rest == 0;
}

#if TORVIX_HAVE_AVX2_KERNELS
// The AVX2 kernels of FirstDifference and TileRowsEqual (only where Avx2Available()).
int32_t FirstDifferenceAvx2(const uint32_t* a, const uint32_t* b, int32_t count);
bool TileRowsEqualAvx2(const uint32_t* a, const uint32_t* b, int32_t stride, int32_t rows);
#endif

// True when `rows` rows of 16 pixels at `a` equal those at `b`, rows `stride` pixels apart in
// both: a whole tile's width, unrolled, with one branch per row.
inline bool TileRowsEqual(const uint32_t* a, const uint32_t* b, int32_t stride, int32_t rows, VectorWidth width) {
#if TORVIX_HAVE_AVX2_KERNELS
  if (width == VectorWidth::k256) return TileRowsEqualAvx2(a, b, stride, rows);
#else
  (void)width;
#endif
#if defined(__SSE2__)
  for (int32_t y = 0; y < rows; ++y, a += stride, b += stride) {
    auto equal4 = [a, b](int32_t at) {
      return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    const __m128i all =
        _mm_and_si128(_mm_and_si128(equal4(0), equal4(4)), _mm_and_si128(equal4(8), equal4(12)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  return true;
#else
  for (int32_t y = 0; y < rows; ++y, a += stride, b += stride) {
    if (!PixelsEqual(a, b, 16)) return false;
  }
  return true;
#endif
}

#if defined(__SSE2__)
namespace pixels_detail {

// Thirty-two pixels (eight 16-byte compares) per step; a step that holds a difference is
// searched four pixels at a time. With `kAlignedB` the loads of `b` are aligned ones, which
// the compare takes straight from memory.
template <bool kAlignedB>
inline int32_t FirstDifference(const uint32_t* a, const uint32_t* b, int32_t count) {
  auto equal4 = [a, b](int32_t at) {
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + at);
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                           kAlignedB ? _mm_load_si128(pb) : _mm_loadu_si128(pb));
  };
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m128i all = equal4(i);
    for (int32_t k = 4; k < 32; k += 4) all = _mm_and_si128(all, equal4(i + k));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
  for (; i + 4 <= count; i += 4) {
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(equal4(i)));
    if (mask != 0xF) return i + __builtin_ctz(static_cast<unsigned>(~mask));
  }
  for (; i < count; ++i) {
    if (a[i] != b[i]) return i;
  }
  return count;
}

}  // namespace pixels_detail
#endif

// The index of the first pixel at which `a` and `b` differ, or `count` when all are equal.
// Wide steps without a branch inside, so that an unchanged screen row costs a few
// instructions per tile. SSE2 is the baseline of every build of the program (the 32-bit
// product is built with -msse2); other targets take the portable loop.
inline int32_t FirstDifference(const uint32_t* a, const uint32_t* b, int32_t count,
                               VectorWidth width = VectorWidth::k128) {
#if TORVIX_HAVE_AVX2_KERNELS
  if (width == VectorWidth::k256) return FirstDifferenceAvx2(a, b, count);
#else
  (void)width;
#endif
#if defined(__SSE2__)
  if (reinterpret_cast<uintptr_t>(b) % 16 == 0) return pixels_detail::FirstDifference<true>(a, b, count);
  return pixels_detail::FirstDifference<false>(a, b, count);
#else
  for (int32_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return i;
  }
  return count;
#endif
}

// The index of the first of `count` pixels that is not `value`, or `count`: the length of a
// run of one colour. Four pixels per step with SSE2.
inline int32_t FirstDifferentFrom(const uint32_t* pixels, uint32_t value, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(static_cast<int32_t>(value));
  for (; i + 4 <= count; i += 4) {
    const int mask = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), want)));
    if (mask != 0xF) return i + __builtin_ctz(static_cast<unsigned>(~mask));
  }
#endif
  for (; i < count; ++i) {
    if (pixels[i] != value) return i;
  }
  return count;
}

}  // namespace torvix
