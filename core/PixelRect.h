// A rectangle of pixels with exclusive right and bottom edges, as the codec's change regions
// and the window layouts use it. A plain value type.
#pragma once

#include <cstdint>

namespace torvix {

struct PixelRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace torvix
