// Device-independent units of the window toolkit.
//
// Every size, offset and spacing handed to the toolkit is in units of 1/96 inch. A value
// becomes pixels at a dpi as the single-precision product value / 96 x dpi, truncated toward
// zero (negative values too), so at 96 dpi a unit is one pixel. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace torvix {

inline constexpr uint32_t kDefaultDpi = 96;

int32_t UnitsToPixels(int32_t units, uint32_t dpi);
// The same conversion for fractional sizes (line widths such as 1.2 units), not truncated.
float UnitsToPixelsF(float units, uint32_t dpi);

}  // namespace torvix
