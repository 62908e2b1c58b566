// The font objects of controls.
//
// Every control placed by a layout has a font object of its own, so that a dpi change can
// replace one control's font without pulling it from under another control. A font made by
// the toolkit for a control (SetControlFont, and every font a layout makes at a dpi change)
// belongs to that control: the toolkit sets its successor before deleting it and deletes the
// last one when the control is destroyed. A font the caller gave with WM_SETFONT, a stock
// font or one shared by several controls, stays the caller's and is never deleted here.
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace torvix {

// Gives the control a new font object made from `font` (redrawing it); false when the font
// could not be made, and the control keeps the font it had.
bool SetControlFont(HWND control, const LOGFONTW& font);

// The font the toolkit made for the control and still owns, or none.
HFONT ToolkitFontOf(HWND control);

// Deletes the font the toolkit made for the control. The toolkit's window procedures call it
// at WM_NCDESTROY; controls of other classes get a subclass that does.
void ReleaseControlFont(HWND control);

// One child's font at a layout's dpi change: a child without a font gets the icon-title font
// of the new dpi; a child with a font and a dpi applied before (`oldDpi` not 0) gets a copy
// whose height is scaled by MulDiv(height, new, old); a font that cannot be read is kept.
void BringControlFontToDpi(HWND control, uint32_t oldDpi, uint32_t newDpi);

// A child added after the layout's first pass: the icon-title font of the dpi when it has
// no font yet (nothing otherwise).
void GiveControlFontIfNone(HWND control, uint32_t dpi);

// The icon-title font of the system at a dpi (without one where the system cannot say).
bool IconTitleFont(uint32_t dpi, LOGFONTW& font);

// The system's message font at a dpi. Where the system cannot give it for a dpi, its font of
// the system dpi is scaled to `dpi`; where it cannot give one at all, the icon-title font.
bool MessageFont(uint32_t dpi, LOGFONTW& font);

}  // namespace torvix
