/*
 * Records the foreground window's handle and top-left corner; without a window or its rectangle
 * the corner becomes 0, 0 and the result false.
 */
#include "platform/win/WinWindowIntegrator.h"

#include <windows.h>

namespace torvix {

bool WinWindowIntegrator::TrackForegroundWindow(uint8_t flag) {
  HWND window = GetForegroundWindow();
  RECT rect{};
  const bool ok = window != nullptr && GetWindowRect(window, &rect);
  tracked_.flag = flag;
  tracked_.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  tracked_.left = ok ? rect.left : 0;
  tracked_.top = ok ? rect.top : 0;
  return ok;
}

}  // namespace torvix
