// The dpi a window is shown at, with a seam for tests.
//
// `GetWindowDpi` asks the current dpi source. The system source answers GetDpiForWindow for a
// window (where the system has it), GetDpiForSystem for no window, otherwise LOGPIXELSX of
// the window's (or the screen's) device context, and 96 when there is none. Tests install a
// source of their own, because some systems keep answering the start-up dpi after a window
// was told of a new one. UI thread only; the source is set before the first window exists.
#pragma once

#include <windows.h>

namespace torvix {

using DpiSource = UINT (*)(HWND window);

UINT GetWindowDpi(HWND window);
UINT SystemWindowDpi(HWND window);
// nullptr puts the system source back.
void SetDpiSource(DpiSource source);
// WM_DPICHANGED's move: the window takes the rectangle the system suggests (its lParam).
void MoveToSuggestedRect(HWND window, LPARAM suggested);

}  // namespace torvix
