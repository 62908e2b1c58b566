// The notification area as Wine shows it without a desktop shell: one window of the class
// "__winex11_standalone_tray" (top left, visible while it holds icons) with one child window
// per icon, each of which turns the pointer's clicks into the icon's notifications. Clicks
// go through xdotool, as a user's pointer would; menus are the system's "#32768" windows.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/apps/win/ChannelServiceProcess.h"
#include "tests/apps/win/DisplayTestSupport.h"

namespace torvix::test {

inline HWND WineTrayWindow() { return ::FindWindowW(L"__winex11_standalone_tray", nullptr); }

// The icon windows, left to right.
inline std::vector<HWND> TrayIcons() {
  std::vector<HWND> icons;
  HWND tray = WineTrayWindow();
  if (tray == nullptr || !::IsWindowVisible(tray)) return icons;
  for (HWND child = ::FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); child != nullptr;
       child = ::FindWindowExW(tray, child, L"__winex11_tray_icon", nullptr)) {
    if (::IsWindowVisible(child)) icons.push_back(child);
  }
  return icons;
}

// Waits until exactly `count` icons are shown.
inline bool WaitForIcons(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return WaitUntil([&] { return TrayIcons().size() == count; }, limit);
}

inline POINT CentreOf(HWND window) {
  const RECT r = ScreenRectOf(window);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline std::string XdotoolAt(POINT at, const std::string& action) {
  return RunHostShell("/usr/bin/xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " " + action);
}

// The popup menu shown now (visible "#32768"), or empty.
inline HWND ShownMenu() {
  HWND found = nullptr;
  for (HWND w = ::FindWindowExW(nullptr, nullptr, L"#32768", nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, L"#32768", nullptr)) {
    if (::IsWindowVisible(w)) found = w;
  }
  return found;
}
inline HWND WaitForMenu(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  HWND menu = nullptr;
  WaitUntil([&] { return (menu = ShownMenu()) != nullptr; }, limit);
  return menu;
}

// Chooses the item at `position` (separators count) of the shown menu: a click on it when
// this process can read the menu (its own), else the keys a user presses: Down once per item
// up to it (keyboard navigation skips separators), then Enter.
inline bool ChooseMenuItem(HWND menuWindow, int position, int separatorsBefore = 0) {
  constexpr UINT kGetMenuHandle = 0x01E1;  // MN_GETHMENU
  DWORD_PTR handle = 0;
  ::SendMessageTimeoutW(menuWindow, kGetMenuHandle, 0, 0, SMTO_NORMAL, 2000, &handle);
  RECT item{};
  if (handle != 0 && ::GetMenuItemRect(nullptr, reinterpret_cast<HMENU>(handle), position, &item)) {
    XdotoolAt(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}, "click 1");
    return true;
  }
  std::string keys;
  for (int i = 0; i <= position - separatorsBefore; ++i) keys += " Down";
  RunHostShell("/usr/bin/xdotool key --delay 80" + keys + " Return");
  return true;
}

}  // namespace torvix::test
