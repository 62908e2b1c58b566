/*
 * Creates each brush once in a function-local static, so callers share one handle; BlackOnWhite
 * returns the white one as the message result.
 */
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

LRESULT BlackOnWhite(HDC dc) {
  ::SetTextColor(dc, RGB(0, 0, 0));
  ::SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
  return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
}

}  // namespace torvix
