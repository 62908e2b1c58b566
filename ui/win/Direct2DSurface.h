// Which native window a Direct2D window render target binds to so that its output reaches
// the screen, and the window-side helpers of a window that a render thread draws.
//
// On Windows a render target on a child window shows like any other. Wine renders the
// Direct3D output of a child window into an offscreen drawable that never reaches the
// screen (checked with Wine 8 under X: only a top-level window's output shows, also while
// children cover it). A window that draws with Direct2D on a child filling its client area
// asks here for the window to bind to: the child itself on Windows, its top-level window
// under Wine, which has the same client size, so the picture lands where the child is.
// Any thread; the answer does not change while the process runs.
#pragma once

#include <windows.h>

#include <atomic>

namespace torvix {

// True when the process runs on Wine (its ntdll exports wine_get_version).
bool RunningOnWine();

// `fillingChild` must fill its top-level window's client area.
HWND Direct2DSurfaceWindow(HWND fillingChild);

// UI thread: waits for `event`, serving the messages other threads send to this one meanwhile
// (a render thread's Direct2D calls may send some to its window, and would never return).
void WaitServingSentMessages(HANDLE event);

// The paint messages of a window whose client area a render thread draws: WM_ERASEBKGND is
// answered without erasing, and WM_PAINT validates the area and sets `dirty`, so that a paint
// request from the system (the window was covered, restored or invalidated) brings the
// picture back on an idle screen. True, with the result, when `message` was one of them.
bool LeavePaintingToRenderer(HWND window, UINT message, std::atomic<bool>& dirty, LRESULT& result);

}  // namespace torvix
