// The two background brushes of the program's windows, created on first use and never
// deleted (every window of the process may paint with them until it ends).
#pragma once

#include <windows.h>

namespace torvix {

HBRUSH WhiteBackgroundBrush();  // 0xFFFFFF
HBRUSH GreyBackgroundBrush();   // 0xF0F0F0

// The answer to WM_CTLCOLORSTATIC of a control on a white window: black text on white, the
// white brush.
LRESULT BlackOnWhite(HDC dc);

}  // namespace torvix
