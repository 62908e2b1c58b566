/*
 * Compares 32-bit pixels eight at a time with AVX2, to find the first difference in a run or to
 * test whether 16-pixel-wide rows match; the inline wrappers in the header call it for
 * VectorWidth::k256.
 */
#include "codec/VideoEncoderPixels.h"

#if TORVIX_HAVE_AVX2_KERNELS
#include <immintrin.h>

namespace torvix {

namespace {

TORVIX_AVX2_KERNEL inline __m256i Equal8(const uint32_t* a, const uint32_t* b) {
  return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

}  // namespace

TORVIX_AVX2_KERNEL int32_t FirstDifferenceAvx2(const uint32_t* a, const uint32_t* b, int32_t count) {
  // Thirty-two pixels per step, as the SSE2 kernel, in four compares instead of eight.
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i all = _mm256_and_si256(_mm256_and_si256(Equal8(a + i, b + i), Equal8(a + i + 8, b + i + 8)),
                                         _mm256_and_si256(Equal8(a + i + 16, b + i + 16), Equal8(a + i + 24, b + i + 24)));
    // Leaves i at the start of the differing block, so the next loop can locate the exact pixel.
    if (_mm256_movemask_epi8(all) != -1) break;
  }
  for (; i + 8 <= count; i += 8) {
    const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(Equal8(a + i, b + i)));
    // Bit k is set when pixel i + k matches: mask 0xF7 gives i + 3. The inverted bits above 7 are
    // harmless, as a lower one is set here.
    if (mask != 0xFF) return i + __builtin_ctz(static_cast<unsigned>(~mask));
  }
  for (; i < count; ++i) {
    if (a[i] != b[i]) return i;
  }
  return count;
}

TORVIX_AVX2_KERNEL bool TileRowsEqualAvx2(const uint32_t* a, const uint32_t* b, int32_t stride, int32_t rows) {
  // With no rows the result is true.
  for (int32_t y = 0; y < rows; ++y, a += stride, b += stride) {
    if (_mm256_movemask_epi8(_mm256_and_si256(Equal8(a, b), Equal8(a + 8, b + 8))) != -1) return false;
  }
  return true;
}

}  // namespace torvix
#endif
