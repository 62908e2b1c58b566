// Reads a cursor's picture into 32-bit pixels.
#pragma once

#include <windows.h>

#include "platform/CursorImage.h"

namespace torvix {

// Colour cursors come out with their alpha, monochrome ones as opaque black and white with
// transparency (a screen-inverting pixel as black). `dc` is a memory device context used for
// reading the bitmaps. An invalid record when the cursor cannot be read.
CursorImage ReadCursorImage(HCURSOR cursor, HDC dc);

}  // namespace torvix
