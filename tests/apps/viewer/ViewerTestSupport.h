// What the viewer tests share: xdotool as a user's hands, and the viewer's window found and
// measured on the screen.
#pragma once

#include <windows.h>

#include <string>

#include "tests/apps/win/DisplayTestSupport.h"

namespace torvix::test {

inline std::string Xdotool(const std::string& arguments) { return RunHostShell("/usr/bin/xdotool " + arguments); }
inline std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// The viewer's top-level window: the visible "TorvixWindow" of the process.
inline HWND FindViewer(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{pid, nullptr};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        wchar_t cls[64] = {};
        ::GetClassNameW(w, cls, 64);
        if (owner != s->pid || std::wstring(cls) != L"TorvixWindow" || !::IsWindowVisible(w)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

inline RECT ClientOnScreen(HWND window) {
  RECT r{};
  ::GetClientRect(window, &r);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  ::OffsetRect(&r, origin.x, origin.y);
  return r;
}

}  // namespace torvix::test
