#include "codec/VectorSupport.h"

namespace torvix {

bool Avx2Available() {
#if TORVIX_HAVE_AVX2_KERNELS
  // The compiler's check also asks the system (XGETBV) whether it saves the 256-bit registers.
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
#else
  return false;
#endif
}

}  // namespace torvix
