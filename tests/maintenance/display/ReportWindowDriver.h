// Driving a problem-report window in another process as a user does: find it, look at it
// (screenshots kept in $TORVIX_RUN_DIR/screenshots), click its buttons with SendInput.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/display/ScreenPixels.h"

namespace torvix::test {

// The shown top-level "TorvixWindow" of a process, or none.
inline HWND TopWindowOf(DWORD processId) {
  struct Search {
    DWORD process;
    HWND found = nullptr;
  } search{processId};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        wchar_t name[32] = {};
        ::GetClassNameW(window, name, 32);
        if (process != s->process || std::wcscmp(name, L"TorvixWindow") != 0 || !::IsWindowVisible(window)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The child window with this text.
inline HWND ChildWithText(HWND parent, const std::wstring& text) {
  return ::FindWindowExW(parent, nullptr, nullptr, text.c_str());
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  return std::wstring(name, static_cast<size_t>(std::max(0, ::GetClassNameW(window, name, 64))));
}

// A window's text, also of a control in another process (GetWindowText would not ask it).
inline std::wstring WindowText(HWND window) {
  const LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      ::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// A screen rectangle as the shot's pixel rectangle.
inline ScreenShot ShotOf(const RECT& area) { return ScreenShot::Take(PixelRect{area.left, area.top, area.right, area.bottom}); }

// Pixels of a screen rectangle (within the shot) of a kind: text is dark, the logo
// coloured, the window's background white.
template <typename Test>
int CountPixels(const ScreenShot& shot, const RECT& r, Test test) {
  int n = 0;
  for (LONG y = r.top; y < r.bottom; ++y) {
    for (LONG x = r.left; x < r.right; ++x) {
      if (!shot.Contains(x, y)) continue;
      const Rgb c = shot.At(x, y);
      n += test(static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b)) ? 1 : 0;
    }
  }
  return n;
}
inline int CountDark(const ScreenShot& shot, const RECT& r) {
  return CountPixels(shot, r, [](int red, int green, int blue) { return std::max({red, green, blue}) < 0x70; });
}
inline int CountColoured(const ScreenShot& shot, const RECT& r) {
  return CountPixels(shot, r, [](int red, int green, int blue) {
    return std::max({red, green, blue}) - std::min({red, green, blue}) > 0x50;
  });
}
inline int CountWhite(const ScreenShot& shot, const RECT& r) {
  return CountPixels(shot, r, [](int red, int green, int blue) { return std::min({red, green, blue}) >= 0xF0; });
}

inline RECT ScreenRectOf(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

// The window's rectangle once it is at least `width` wide, or as it is after kWaitMs: a window
// takes a new dpi's size after the message that announces it.
inline RECT ScreenRectOnceAsWideAs(HWND window, LONG width) {
  RECT r = ScreenRectOf(window);
  for (int waited = 0; waited < kWaitMs && r.right - r.left < width; waited += 50) {
    ::Sleep(50);
    r = ScreenRectOf(window);
  }
  return r;
}

// A left click at the middle of a window, through the system's input queue; false (and no
// click) when another window covers that point. The button events are taken where the system
// has the pointer, so the click waits (bounded) until the pointer has arrived there.
inline bool ClickOn(HWND window) {
  const RECT r = ScreenRectOf(window);
  const POINT middle{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  if (::WindowFromPoint(middle) != window) return false;
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  // Absolute positions are in 1/65536 of the screen; rounded up so that they map back.
  move.mi.dx = static_cast<LONG>((static_cast<int64_t>(middle.x) * 65536 + width - 1) / width);
  move.mi.dy = static_cast<LONG>((static_cast<int64_t>(middle.y) * 65536 + height - 1) / height);
  if (::SendInput(1, &move, sizeof move) != 1) return false;
  POINT at{};
  for (int waited = 0; waited < kWaitMs && ::GetCursorPos(&at) && (at.x != middle.x || at.y != middle.y); waited += 5) {
    ::Sleep(5);
  }
  if (at.x != middle.x || at.y != middle.y) return false;
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return ::SendInput(2, input, sizeof(INPUT)) == 2;
}

// The report window of tests/fakes/win/ReportStandIn in a process of its own.
class ReportWindowProcess {
 public:
  ReportWindowProcess(const std::string& mode, const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) ::SetEnvironmentVariableA(name.c_str(), value.c_str());
    process_ = ChildProcess::Start(TestProgram("ReportStandIn"), {mode});
    for (const auto& [name, value] : environment) ::SetEnvironmentVariableA(name.c_str(), nullptr);
    for (int waited = 0; process_ && waited < kWaitMs && window_ == nullptr; waited += 50) {
      window_ = TopWindowOf(process_->Id());
      if (window_ == nullptr) ::Sleep(50);
    }
  }
  // A window still open (a test that failed half-way) is ended with its process.
  ~ReportWindowProcess() {
    if (process_) process_->Wait(0);
  }
  ReportWindowProcess(const ReportWindowProcess&) = delete;
  ReportWindowProcess& operator=(const ReportWindowProcess&) = delete;

  HWND Window() const { return window_; }
  HWND Child(const std::wstring& text) const { return ChildWithText(window_, text); }
  // The first child of this class (the log view: "Edit", the bar: "msctls_progress32").
  HWND ChildOfClass(const wchar_t* name) const { return ::FindWindowExW(window_, nullptr, name, nullptr); }
  // The logo's box: the one child window of the program's own class.
  HWND Logo() const { return LogoOf(window_); }
  static HWND LogoOf(HWND window) { return ::FindWindowExW(window, nullptr, L"TorvixWindow", nullptr); }
  // The exit code, or -1 when the process did not end within `timeoutMs` (then it is ended).
  int Wait(uint32_t timeoutMs) { return process_ ? process_->Wait(timeoutMs) : -2; }
  // Waits (bounded) until the window has been painted: the logo's box holds colour.
  bool WaitPainted(const RECT& logo) const { return WaitForLogo(logo); }

  static bool WaitForLogo(const RECT& logo) {
    for (int waited = 0; waited < kWaitMs; waited += 50) {
      if (CountColoured(ShotOf(logo), logo) > 200) return true;
      ::Sleep(50);
    }
    return false;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  HWND window_ = nullptr;
};

}  // namespace torvix::test
