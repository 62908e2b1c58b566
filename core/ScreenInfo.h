// One screen of the machine as the capturers, the screen list, the codec and the session
// packets see it. A plain value type.
#pragma once

#include <cstdint>

namespace torvix {

struct ScreenInfo {
  // The output's number within its graphics adapter. A captured frame describes itself with
  // kFrameScreenIndex instead, since it is not tied to a list position.
  uint8_t index = 0;
  int32_t x = 0;  // position on the virtual desktop, pixels
  int32_t y = 0;
  int32_t width = 0;  // current display mode, pixels
  int32_t height = 0;
};

inline constexpr uint8_t kFrameScreenIndex = 0xFF;  // -1 in the 8-bit index

}  // namespace torvix
