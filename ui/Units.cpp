#include "ui/Units.h"

namespace torvix {

int32_t UnitsToPixels(int32_t units, uint32_t dpi) {
  // Single precision as the layouts have always computed it: at 120 dpi 5 units are 6.25 px,
  // kept as 6, and -5 units are -6.
  const float pixels = static_cast<float>(units) / 96.0f * static_cast<float>(dpi);
  return static_cast<int32_t>(pixels);
}

float UnitsToPixelsF(float units, uint32_t dpi) { return units / 96.0f * static_cast<float>(dpi); }

}  // namespace torvix
