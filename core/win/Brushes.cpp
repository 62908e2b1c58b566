#include "core/win/Brushes.h"

namespace torvix {

HBRUSH WhiteBackgroundBrush() {
  static const HBRUSH brush = ::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
  return brush;
}

HBRUSH GreyBackgroundBrush() {
  static const HBRUSH brush = ::CreateSolidBrush(RGB(0xF0, 0xF0, 0xF0));
  return brush;
}

}  // namespace torvix
