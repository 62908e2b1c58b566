// The mouse as the host sees it at one moment (filled by IMouseIntegrator::GetMouseState).
#pragma once

#include <cstdint>

namespace torvix {

// Cursor types: the shape class of a standard cursor, which the viewer draws itself.
namespace cursor_type {
inline constexpr int32_t kArrow = 0;  // arrow, app-starting, cross, help, no, up-arrow
inline constexpr int32_t kIBeam = 1;
inline constexpr int32_t kWait = 2;
inline constexpr int32_t kHand = 3;
inline constexpr int32_t kSizeWE = 4;
inline constexpr int32_t kSizeNS = 5;
inline constexpr int32_t kSizeNESW = 6;
inline constexpr int32_t kSizeNWSE = 7;
inline constexpr int32_t kSizeAll = 8;
// No standard cursor recognised since the integrator was made: the viewer builds no cursor.
inline constexpr int32_t kUnknown = 10;
}  // namespace cursor_type

struct MouseState {
  // Buttons as the low-level hook last saw them.
  bool left = false;
  bool right = false;
  bool middle = false;
  uint64_t cursorHandle = 0;  // the current cursor, widened to 64 bits
  int32_t cursorType = cursor_type::kUnknown;
  // The last position the hook saw, virtual-desktop pixels.
  int32_t x = 0;
  int32_t y = 0;
};

}  // namespace torvix
