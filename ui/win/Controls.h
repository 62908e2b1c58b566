// Small controls of the toolkit: an edit field that reports Enter, a darkening overlay and a
// picture box.
//
// ActionEditControl: an "Edit" with a client edge whose window procedure is taken over
// (StaticWindowProc, the previous procedure kept); Enter calls `onEnter` with the edit's
// window, Tab is sent on to the parent as WM_KEYDOWN. The object must outlive its window or
// be destroyed first (it then gives the window its previous procedure back).
//
// BlackOverlay: a child window that shows `covered`'s client area at half brightness
// (black under the picture at alpha 128), drawn once per paint.
//
// PictureBox: paints its bitmap (a 32-bit DIB section from the image loaders, owned by the
// owner and given with SetBitmap; a bitmap whose pixels change is given again) as large as
// it fits, centred, on the window colour; with `rounded` clipped to a rounded rectangle. The
// scaled picture is kept for the next paint at the same size.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "core/win/WinHandle.h"
#include "ui/win/Window.h"

namespace torvix {

class ActionEditControl : public IWindow {
 public:
  // `extraStyle`: the owner's style bits (WS_TABSTOP, ES_PASSWORD, ...), added to WS_CHILD
  // and WS_VISIBLE.
  ActionEditControl(int id, DWORD style) : controlId(id), extraStyle(style) {}
  ~ActionEditControl() override;

  bool Create(HWND parent) override;  // size 0 x 0: a layout rule places it
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  const int controlId;
  WNDPROC previousProc = nullptr;
  std::function<void(HWND edit)> onEnter;
  const DWORD extraStyle;
};

class BlackOverlay : public IWindow {
 public:
  bool Create(HWND parent) override;  // as Panel::Create
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  HWND covered = nullptr;
};

class PictureBox : public Panel {
 public:
  explicit PictureBox(bool isRounded) : rounded(isRounded ? 1 : 0) {}
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc);  // WM_PAINT and WM_PRINTCLIENT
  // Shows `bitmap` (none: only the window colour) and invalidates the box.
  void SetBitmap(HBITMAP bitmap);
  HBITMAP Bitmap() const { return bitmap_; }

  const uint8_t rounded;

 private:
  void Render(HDC dc, const RECT& client) const;

  HBITMAP bitmap_ = nullptr;
  UniqueGdiObject rendered_;  // the box as last painted, at renderedSize_
  SIZE renderedSize_{};
};

}  // namespace torvix
