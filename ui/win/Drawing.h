// The shapes and colours every drawn control shares, and the helpers their painters use.
//
// All control drawing is done with GDI+ (started by InitDpiSupport). Sizes are device
// independent units (ui/Units.h) converted at the control's dpi; the corner arcs of the
// rounded rectangles are pixels and never scaled. UI thread only.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace torvix {

namespace colour {
inline constexpr Gdiplus::ARGB kLightBorder = 0xFFE5E5E5;  // buttons, edits, split separator
inline constexpr Gdiplus::ARGB kBoxBorder = 0xFFC5C5C5;    // radio and check boxes, cards, bottom line, grip
inline constexpr Gdiplus::ARGB kFace = 0xFFFFFFFF;
inline constexpr Gdiplus::ARGB kDisabledFace = 0xFFF0F0F0;
inline constexpr Gdiplus::ARGB kText = 0xFF000000;
inline constexpr Gdiplus::ARGB kDisabledText = 0xFF6D6D6D;
inline constexpr Gdiplus::ARGB kFocusLine = 0xFF1C82FF;
inline constexpr Gdiplus::ARGB kPressedOverlay = 0x84F4F4F4;
inline constexpr Gdiplus::ARGB kHoverOverlay = 0x44F4F4F4;
}  // namespace colour

// Corner arc box of a rounded rectangle: at most 10 pixels, never more than the rectangle.
int RoundedCornerBox(int width, int height);

// Resets `path` to a rounded rectangle: with corners 0 all four arcs (clockwise from the top
// left), with corners 2 only the two right arcs (the caller adds a rectangle for the left part).
inline constexpr int kAllCorners = 0;
inline constexpr int kRightCorners = 2;
void AddRoundedRectPath(Gdiplus::GraphicsPath& path, int x, int y, int width, int height, int corners);

// Fills the part of `band` that lies inside the rounded rectangle x, y, width, height (as
// AddRoundedRectPath makes it): lines along its edges, clipped to its corners.
void FillInsideRoundedRect(Gdiplus::Graphics& graphics, int x, int y, int width, int height, const Gdiplus::RectF& band,
                           Gdiplus::ARGB colour);

// Clears the whole device context with `background`, then a white card with a C5C5C5 outline
// over the given rectangle; with `grip` two vertical grip lines near its left edge.
void PaintRoundedCard(HWND window, HDC dc, COLORREF background, bool grip, int left, int top, int right, int bottom);

// Double buffering: a bitmap compatible with `target` over `area`, copied to the target when
// the buffer goes. Dc() is the target itself when no buffer could be made (drawing directly).
class PaintBuffer {
 public:
  PaintBuffer(HDC target, const RECT& area);
  ~PaintBuffer();
  PaintBuffer(const PaintBuffer&) = delete;
  PaintBuffer& operator=(const PaintBuffer&) = delete;
  HDC Dc() const { return memory_ != nullptr ? memory_ : target_; }

 private:
  HDC target_;
  RECT area_;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// Width of a line of `units`, in whole pixels as every size converts (truncated), at least
// one: whole-pixel lines stay crisp and keep their rounded corners with every GDI+.
float LineWidth(int32_t units, UINT dpi);

// A Graphics on a device context set up as the controls draw: anti-aliased shapes, ClearType
// grid-fitted text.
std::unique_ptr<Gdiplus::Graphics> ControlGraphics(HDC dc);

// A GDI+ view of a 32-bit DIB section, read as the image loaders make them: top-down, bytes
// as ARGB. Other bitmaps are converted. Empty for no bitmap.
std::unique_ptr<Gdiplus::Bitmap> DrawableBitmap(HBITMAP bitmap);

// The background a control paints behind its shape: its parent's WM_CTLCOLORSTATIC brush.
HBRUSH ParentBackgroundBrush(HWND control, HDC dc);

// The window text of a control, at most `limit` characters.
std::wstring ControlText(HWND control, size_t limit = 2048);

// Text in a rectangle with character trimming, vertically centred, in the control's font
// (or the device context's when it has none).
enum class TextPlacement { kCentred, kLeftOneLine };
void DrawControlText(Gdiplus::Graphics& graphics, HDC dc, HFONT font, const std::wstring& text, const Gdiplus::RectF& box,
                     TextPlacement placement, Gdiplus::ARGB colour);

}  // namespace torvix
