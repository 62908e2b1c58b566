// Which vector instructions the tile encoder's kernels use. SSE2 is the baseline of every
// build (the 32-bit product is built with -msse2); x86_64 builds also carry AVX2 kernels,
// compiled for that instruction set function by function, which run only where the processor
// has AVX2 and the system saves its registers.
//
// Kernels with both widths give the same results; an encoder picks one width when it is
// created (VideoEncoder::Options), so tests and the benchmark can run the SSE2 kernels on a
// processor that has AVX2 too. Any thread.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TORVIX_HAVE_AVX2_KERNELS 1
// Marks a function whose body may use AVX2; call it only when Avx2Available().
#define TORVIX_AVX2_KERNEL __attribute__((target("avx2")))
#else
#define TORVIX_HAVE_AVX2_KERNELS 0
#endif

namespace torvix {

enum class VectorWidth : unsigned char {
  k128,  // SSE2
  k256,  // AVX2
};

// True when this build has AVX2 kernels and this processor and system can run them.
bool Avx2Available();

// The widest kernels that run here.
inline VectorWidth WidestVectors() { return Avx2Available() ? VectorWidth::k256 : VectorWidth::k128; }

}  // namespace torvix
