// The picture of the current mouse cursor (filled by IMouseIntegrator::GetCursorImage).
#pragma once

#include <cstdint>
#include <vector>

namespace torvix {

struct CursorImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotX = 0;
  int32_t hotY = 0;
  // width x height values, rows top to bottom; blue in the lowest byte, then green, red and
  // alpha. Alpha 0 is transparent.
  std::vector<uint32_t> pixels;
  bool monochrome = false;  // the cursor had only a mask (no colour bitmap)
  bool valid = false;       // false: the cursor could not be read; the other fields are empty
};

}  // namespace torvix
