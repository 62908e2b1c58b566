// Direct2D drawing on a child window that shares its parent with other children (the
// viewers' picture panel under their tool bar and toggle button).
//
// The renderer draws through a DC render target bound to the panel's own device context for
// each drawing, so the system's clipping keeps the siblings' pixels: under Wine a window
// render target on a child never reaches the screen, and one on the top-level window covers
// every child (checked with Wine 8 under X); a DC render target on a child with
// WS_CLIPSIBLINGS in a parent with WS_CLIPCHILDREN draws exactly its visible part, 1:1 to the
// pixel, on Windows and Wine alike.
//
// Threads: every call on one thread (the render thread), which also destroys the renderer;
// the factory is single-threaded. The panel's window belongs to the UI thread; GetDC and
// ReleaseDC on it from the render thread send no message to the UI thread.
//
// Life cycle: Init → (Begin → draw calls on Target() → End)* → Release or destruction. End's
// D2DERR_RECREATE_TARGET means every resource made on this target is lost: Reset the
// target (Init again), make the bitmaps again and draw again.
#pragma once

#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>

#include <cstdint>
#include <string_view>

#include "core/win/WinHandle.h"

namespace torvix {

class PanelRenderer {
 public:
  PanelRenderer() = default;
  ~PanelRenderer() { Release(); }
  PanelRenderer(const PanelRenderer&) = delete;
  PanelRenderer& operator=(const PanelRenderer&) = delete;

  // Factory, DC render target (B8G8R8A8, alpha ignored, 96 dpi so one unit is one pixel),
  // DirectWrite formats ("Segeo" 18 and 12 points) and brushes. False at the first step that
  // fails; the renderer is then unusable.
  bool Init(HWND panel);
  void Release();
  bool Ready() const { return static_cast<bool>(target_); }

  // Binds the target to the panel's client area and begins drawing; false when the panel
  // has no device context or an empty client area (nothing to draw on).
  bool Begin();
  // Ends drawing, releases the device context and sees that the drawing reaches the screen:
  // EndDraw's result.
  HRESULT End();

  ID2D1RenderTarget* Target() const { return target_.Get(); }
  // The client size of the last Begin.
  D2D1_SIZE_F Size() const { return D2D1::SizeF(float(client_.right), float(client_.bottom)); }

  // White, large, its measured box centred in the client area. UTF-8 text.
  void DrawCenteredText(std::string_view text);
  // White, small, starting at (0, y).
  void DrawTextAt(float y, std::string_view text);
  ID2D1SolidColorBrush* TranslucentBlack() const { return translucentBlack_.Get(); }  // black at 0.8
  ID2D1SolidColorBrush* White() const { return white_.Get(); }

 private:
  HWND panel_ = nullptr;
  HDC dc_ = nullptr;  // between Begin and End
  RECT client_{};
  ComPtr<ID2D1Factory> factory_;
  ComPtr<ID2D1DCRenderTarget> target_;
  ComPtr<IDWriteFactory> writeFactory_;
  ComPtr<IDWriteTextFormat> large_;
  ComPtr<IDWriteTextFormat> small_;
  ComPtr<ID2D1SolidColorBrush> white_;
  ComPtr<ID2D1SolidColorBrush> translucentBlack_;
};

}  // namespace torvix
