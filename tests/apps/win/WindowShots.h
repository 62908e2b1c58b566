// Looking at windows from a test: the screen's dpi, a window's text read across processes,
// and pictures of the screen taken once it stopped changing, kept in the run folder.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>

#include "tests/ui/display/ScreenPixels.h"
#include "ui/win/ProcessUi.h"

namespace torvix::test {

inline UINT ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

// The window text, through a message with a bound (the window may belong to another process).
inline std::wstring WindowTextOf(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000, &length);
  return std::wstring(buffer, length);
}

// The screen rectangle as it stays for 150 ms (at most 5 s): a window paints after it changed.
// Pictures are kept with WIC, set up once here for the test's main thread.
inline ScreenShot StillShot(const RECT& r) {
  static const bool wic = WicFactory() != nullptr || InitComAndWic();
  (void)wic;
  const PixelRect area{r.left, r.top, r.right, r.bottom};
  ScreenShot last = ScreenShot::Take(area);
  for (int i = 0; i < 33; ++i) {
    ::Sleep(150);
    ScreenShot next = ScreenShot::Take(area);
    bool same = true;
    for (int32_t y = area.top; y < area.bottom && same; ++y) {
      for (int32_t x = area.left; x < area.right && same; ++x) same = next.At(x, y) == last.At(x, y);
    }
    if (same) return next;
    last = std::move(next);
  }
  return last;
}

// Keeps a picture of the window as "<name>-<dpi>dpi.png"; the path (empty outside the harness).
inline std::string KeepWindowShot(HWND window, const std::string& name) {
  RECT r{};
  ::GetWindowRect(window, &r);
  // Only what is on the screen.
  r.left = r.left < 0 ? 0 : r.left;
  r.top = r.top < 0 ? 0 : r.top;
  r.right = std::min<LONG>(r.right, ::GetSystemMetrics(SM_CXSCREEN));
  r.bottom = std::min<LONG>(r.bottom, ::GetSystemMetrics(SM_CYSCREEN));
  return StillShot(r).Keep(name, ScreenDpi());
}

}  // namespace torvix::test
