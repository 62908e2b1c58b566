// Text on a Direct2D window render target, for the windows that draw their content with
// Direct2D (the viewers and the developer's tool).
//
// Init binds the renderer to a window: a single-threaded factory, a render target of the
// window's client size at 96 dpi (so one unit is one pixel), the DirectWrite text formats
// (family "Segeo", 18 and 12) and six brushes. The draw calls go inside the caller's
// BeginDraw/EndDraw on Target(). Only the thread that renders may use the renderer (the
// factory is single-threaded); it is destroyed on that thread or after it ended.
#pragma once

#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>

#include <string_view>

#include "core/win/WinHandle.h"

namespace torvix {

class D2DTextRenderer {
 public:
  // False at the first step that fails; the renderer is then unusable.
  bool Init(HWND window);
  // White, large, its measured box centred in the window's client area. UTF-8 text.
  void DrawCenteredText(std::string_view text);
  // White, small, starting at (0, y).
  void DrawTextAt(float y, std::string_view text);

  ID2D1HwndRenderTarget* Target() const { return target_.Get(); }
  ID2D1SolidColorBrush* White() const { return white_.Get(); }
  ID2D1SolidColorBrush* Red() const { return red_.Get(); }
  ID2D1SolidColorBrush* Green() const { return green_.Get(); }
  ID2D1SolidColorBrush* Blue() const { return blue_.Get(); }
  ID2D1SolidColorBrush* Yellow() const { return yellow_.Get(); }
  ID2D1SolidColorBrush* TranslucentBlack() const { return translucentBlack_.Get(); }  // black at 0.8

 private:
  ComPtr<ID2D1Factory> factory_;
  ComPtr<ID2D1HwndRenderTarget> target_;
  HWND window_ = nullptr;
  ComPtr<IDWriteFactory> writeFactory_;
  ComPtr<IDWriteTextFormat> large_;
  ComPtr<IDWriteTextFormat> small_;
  ComPtr<ID2D1SolidColorBrush> white_;
  ComPtr<ID2D1SolidColorBrush> red_;
  ComPtr<ID2D1SolidColorBrush> green_;
  ComPtr<ID2D1SolidColorBrush> blue_;
  ComPtr<ID2D1SolidColorBrush> yellow_;
  ComPtr<ID2D1SolidColorBrush> translucentBlack_;
};

}  // namespace torvix
