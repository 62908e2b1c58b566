// Which native window a Direct2D window render target binds to so that its output reaches
// the screen.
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

namespace torvix {

// True when the process runs on Wine (its ntdll exports wine_get_version).
bool RunningOnWine();

// `fillingChild` must fill its top-level window's client area.
HWND Direct2DSurfaceWindow(HWND fillingChild);

}  // namespace torvix
