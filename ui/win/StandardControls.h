// The program's look for the system BUTTON and EDIT controls.
//
// ReplaceControlClassProcs (ui/win/Toolkit.h) makes these the class procedures of BUTTON and
// EDIT for the whole process. They draw push buttons, check boxes, radio buttons and the
// frames of edits themselves and hand everything else to the saved system procedure. A group
// box shows only its parent's background. The parent of a drawn control answers
// WM_CTLCOLORSTATIC (device context in wParam, 0 in lParam) with the brush of its background.
// UI thread of the control only.
#pragma once

#include <windows.h>

namespace torvix {

LRESULT CALLBACK SubclassedButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SubclassedEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Painters of the standard button look, on any device context, over `rect`.
void PaintSubclassedButton(HWND window, HDC dc);
void PaintPushButton(HWND window, HDC dc, const RECT& rect);
void PaintCheckBox(HWND window, HDC dc, const RECT& rect);
void PaintRadioButton(HWND window, HDC dc, const RECT& rect);
// The frame of an edit with a client edge, over its whole window rectangle.
void PaintEditBorder(HWND window, HDC dc, const RECT& rect);

}  // namespace torvix
