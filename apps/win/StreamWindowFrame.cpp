/*
 * Creates the top-level window for a stream, sizes it to the picture, switches it to full screen
 * and back, and places a tool bar with its toggle. For a fit, the stream size becomes a client
 * size, OuterSizeForClient adds the frame, and the window is resized before it is centred.
 * ShowToolbar works through PlaceToolbar, so the bar, the toggle's position and its chevron follow
 * one flag. Only FullScreenState and ToolbarToggle carry state from one call to the next.
 */
#include "apps/win/StreamWindowFrame.h"

#include "ui/Units.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

HWND CreateStreamWindow(IWindow& object) {
  // No window exists yet whose dpi could be asked. Only the width and height are scaled with it;
  // the left and top constants go in as plain pixels.
  const uint32_t dpi = GetWindowDpi(nullptr);
  // Clipping the children keeps the window's own painting off the tool bar and the picture.
  return ::CreateWindowExW(0, kWindowClassName, kStreamWindowTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                           kStreamWindowLeft,
                           kStreamWindowTop, UnitsToPixels(kStreamWindowWidthUnits, dpi),
                           UnitsToPixels(kStreamWindowHeightUnits, dpi), nullptr, nullptr, ToolkitInstance(), &object);
}

ClientSize OuterSizeForClient(HWND window, const ClientSize& client) {
  // The adjustment moves the edges outwards from (0, 0), so left and top usually turn negative.
  // With borders of 8 pixels, a client width of 800 becomes -8 to 808, and right minus left gives
  // 816.
  RECT r{0, 0, client.width, client.height};
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
  const DpiFunctions& dpi = SystemDpiFunctions();
  // Older Windows versions lack the per-dpi function, hence the lookup. The fallback knows nothing
  // of the window's own dpi. FALSE in both calls means that the window has no menu bar.
  if (dpi.adjustWindowRectExForDpi != nullptr) {
    dpi.adjustWindowRectExForDpi(&r, style, FALSE, exStyle, GetWindowDpi(window));
  } else {
    ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
  }
  return {r.right - r.left, r.bottom - r.top};
}

bool FitWindowToStream(HWND window, int32_t streamWidth, int32_t streamHeight, int32_t extraClientHeight) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) return false;
  const RECT& work = monitor.rcWork;
  const std::optional<ClientSize> client =
      FitStreamToWorkArea(streamWidth, streamHeight, work.right - work.left, work.bottom - work.top);
  if (!client) return false;
  // The extra height is added after the fit, so it plays no part in how the stream is scaled.
  const ClientSize outer = OuterSizeForClient(window, {client->width, client->height + extraClientHeight});
  // The size first, then centred on the monitor the window is on: a window on a second
  // monitor stays there.
  ::SetWindowPos(window, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterOnMonitor(window);
  return true;
}

void FullScreenState::Set(HWND window, bool on) {
  // Only a real change acts. A second Set(true) would otherwise save the full screen rectangle and
  // the popup style over the ones to return to.
  if (on && !on_) {
    ::GetWindowRect(window, &saved_);
    // Kept whole, because leaving takes two steps: the saved rectangle is applied under a plain
    // overlapped style, then this exact style is put back with a frame change that neither moves
    // nor sizes the window.
    savedStyle_ = ::GetWindowLongPtrW(window, GWL_STYLE);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& m = monitor.rcMonitor;
    ::SetWindowLongPtrW(window, GWL_STYLE, WS_POPUP | WS_VISIBLE | (savedStyle_ & WS_CLIPCHILDREN));
    ::SetWindowPos(window, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED);
  } else if (!on && on_) {
    ::SetWindowLongPtrW(window, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE | (savedStyle_ & WS_CLIPCHILDREN));
    ::SetWindowPos(window, nullptr, saved_.left, saved_.top, saved_.right - saved_.left, saved_.bottom - saved_.top,
                   SWP_FRAMECHANGED | SWP_NOZORDER);
    ::SetWindowLongPtrW(window, GWL_STYLE, savedStyle_);
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  on_ = on;
}

bool ToolbarToggle::Create(HWND parent, int id) {
  const uint32_t dpi = GetWindowDpi(parent);
  // The button starts at (0, 0) and gets its real place from PlaceToolbar. For a child window the
  // menu argument carries the command id.
  button_ = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | BS_FLAT | BS_BITMAP,
                              0, 0, UnitsToPixels(kWidthUnits, dpi), UnitsToPixels(kHeightUnits, dpi), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
  if (button_ == nullptr) return false;
  down_ = LoadBitmapFromResource(kChevronDown);
  up_ = LoadBitmapFromResource(kChevronUp);
  ShowBarState(false);
  return true;
}

void ToolbarToggle::ShowBarState(bool barShown) {
  // ShowToolbar calls this without checking the handle, so a toggle without a button must be
  // accepted here.
  if (button_ == nullptr) return;
  // The button only borrows the picture; down_ and up_ go on owning both, so they have to live as
  // long as the button shows them.
  HBITMAP image = barShown ? up_.Get() : down_.Get();
  ::SendMessageW(button_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
}

namespace {

void CentreAt(HWND parent, HWND child, int32_t y) {
  RECT client{};
  RECT r{};
  ::GetClientRect(parent, &client);
  ::GetWindowRect(child, &r);
  // The rectangle is in screen coordinates, which does not matter for a difference. In a client
  // area 800 wide, a bar of 300 lands at 400 - 150 = 250; a bar of 1000 would land at -100 and is
  // put at 0.
  const int32_t width = r.right - r.left;
  // A bar wider than the window keeps its first buttons in view rather than both ends out.
  const int32_t x = std::max<int32_t>(0, client.right / 2 - width / 2);
  ::SetWindowPos(child, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int32_t HeightOf(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r.bottom - r.top;
}

}  // namespace

void PlaceToolbar(HWND window, HWND bar, HWND toggle, bool barShown) {
  if (bar != nullptr) CentreAt(window, bar, 0);
  // The flag decides, not the bar's visibility, because ShowToolbar places both before it shows or
  // hides the bar. A bar 40 pixels high puts the toggle at y = 40; without a bar it stays at 0.
  if (toggle != nullptr) CentreAt(window, toggle, barShown && bar != nullptr ? HeightOf(bar) : 0);
}

void ShowToolbar(HWND window, HWND bar, ToolbarToggle& toggle, bool show) {
  PlaceToolbar(window, bar, toggle.Handle(), show);
  // SW_SHOWNA shows the bar without activating it.
  if (bar != nullptr) ::ShowWindow(bar, show ? SW_SHOWNA : SW_HIDE);
  toggle.ShowBarState(show);
  // The toggle stays above the bar and the picture.
  if (toggle.Handle() != nullptr) {
    ::SetWindowPos(toggle.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

}  // namespace torvix
