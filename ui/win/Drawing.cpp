/*
 * Holds the drawing helpers that controls share: rounded shapes, an off-screen buffer, bitmap
 * access and caption text. Sizes given in units become pixels at the window's dpi, while the shape
 * helpers take pixels directly. The rounded path and the row-by-row fill use the same corner size
 * and the same right and bottom edges, so a fill stays within the outline. GDI+ fonts are cached
 * per thread and looked up by appearance.
 */
#include "ui/win/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "ui/Units.h"
#include "ui/win/Dpi.h"

namespace torvix {

// This is the diameter of the corner circles, so a large box gets a radius of 5. A 30 x 6 box gets
// 6, which keeps the arcs from overlapping.
int RoundedCornerBox(int width, int height) { return std::min({10, width, height}); }

void AddRoundedRectPath(Gdiplus::GraphicsPath& path, int x, int y, int width, int height, int corners) {
  path.Reset();
  // The arcs run clockwise and GDI+ joins them with straight lines. The 1 taken off keeps a
  // one-pixel outline inside the box: with x 0, width 100 and d 10, the right-hand arcs span 89 to
  // 99.
  const int d = RoundedCornerBox(width, height);
  if (corners == kAllCorners) path.AddArc(x, y, d, d, 180, 90);
  path.AddArc(x + width - d - 1, y, d, d, 270, 90);
  path.AddArc(x + width - d - 1, y + height - d - 1, d, d, 0, 90);
  if (corners == kAllCorners) path.AddArc(x, y + height - d - 1, d, d, 90, 90);
  path.CloseFigure();
}

void FillInsideRoundedRect(Gdiplus::Graphics& graphics, int x, int y, int width, int height, const Gdiplus::RectF& band,
                           Gdiplus::ARGB colour) {
  // Row by row with the corner circles worked out here: a clip region or a region fill does
  // not reach every device context with every GDI+ (some draw nothing at all then).
  const float r = static_cast<float>(RoundedCornerBox(width, height)) / 2;
  const float left = static_cast<float>(x);
  const float right = static_cast<float>(x + width - 1);  // the arcs end one pixel in
  const float top = static_cast<float>(y);
  const float bottom = static_cast<float>(y + height - 1);
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  const int firstRow = static_cast<int>(std::floor(band.Y));
  const int lastRow = static_cast<int>(std::ceil(band.Y + band.Height));
  for (int row = firstRow; row < lastRow; ++row) {
    // The first and last rows may be partly covered. A band from 2.25 to 3.75 gives row 2 and row
    // 3 a height of 0.75 each.
    const float rowTop = std::max(band.Y, static_cast<float>(row));
    const float rowBottom = std::min(band.Y + band.Height, static_cast<float>(row + 1));
    const float middle = static_cast<float>(row) + 0.5f;
    if (rowBottom <= rowTop || middle < top || middle > bottom) continue;
    // How far the corner arcs reach in at this height.
    float inset = 0;
    const float fromCentre = middle < top + r ? (top + r) - middle : (middle > bottom - r ? middle - (bottom - r) : 0);
    // Pythagoras on the corner circle, measured at the middle of the row. With radius 5, the
    // topmost row is 4.5 from the centre, so the inset is 5 - sqrt(25 - 20.25), about 2.8. The max
    // keeps rounding from putting a negative number under the root.
    if (fromCentre > 0) inset = r - std::sqrt(std::max(0.0f, r * r - fromCentre * fromCentre));
    const float from = std::max(band.X, left + inset);
    const float to = std::min(band.X + band.Width, right - inset);
    if (to > from) graphics.FillRectangle(&brush, Gdiplus::RectF(from, rowTop, to - from, rowBottom - rowTop));
  }
}

// Drawing goes to a bitmap the size of `area`, using the target's own coordinates: the shifted
// origin puts x = 45 at bitmap column 5 when `area.left` is 40. For an empty area or when GDI
// fails, no memory context is left and the destructor copies nothing.
PaintBuffer::PaintBuffer(HDC target, const RECT& area) : target_(target), area_(area) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (target == nullptr || width <= 0 || height <= 0) return;
  memory_ = ::CreateCompatibleDC(target);
  bitmap_ = memory_ != nullptr ? ::CreateCompatibleBitmap(target, width, height) : nullptr;
  if (bitmap_ == nullptr) {
    if (memory_ != nullptr) ::DeleteDC(memory_);
    memory_ = nullptr;
    return;
  }
  previous_ = ::SelectObject(memory_, bitmap_);
  ::SetViewportOrgEx(memory_, -area.left, -area.top, nullptr);
}

// Copies the finished picture to the target, so the target context must still be valid when the
// buffer goes out of scope, before any EndPaint. The origin goes back to 0 first, because the copy
// reads from the bitmap's corner.
PaintBuffer::~PaintBuffer() {
  if (memory_ == nullptr) return;
  ::SetViewportOrgEx(memory_, 0, 0, nullptr);
  ::BitBlt(target_, area_.left, area_.top, area_.right - area_.left, area_.bottom - area_.top, memory_, 0, 0, SRCCOPY);
  ::SelectObject(memory_, previous_);
  ::DeleteObject(bitmap_);
  ::DeleteDC(memory_);
}

// At least one pixel, so that a thin line does not vanish at a low dpi.
float LineWidth(int32_t units, UINT dpi) { return static_cast<float>(std::max(1, UnitsToPixels(units, dpi))); }

std::unique_ptr<Gdiplus::Graphics> ControlGraphics(HDC dc) {
  auto graphics = std::make_unique<Gdiplus::Graphics>(dc);
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  return graphics;
}

void PaintRoundedCard(HWND window, HDC dc, COLORREF background, bool grip, int left, int top, int right, int bottom) {
  const UINT dpi = GetWindowDpi(window);
  Gdiplus::Graphics graphics(dc);
  // Clear fills the whole context and not just the card, which gives the areas outside the round
  // corners the background colour.
  graphics.Clear(Gdiplus::Color(GetRValue(background), GetGValue(background), GetBValue(background)));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  Gdiplus::GraphicsPath path;
  AddRoundedRectPath(path, left, top, right - left, bottom - top, kAllCorners);
  Gdiplus::SolidBrush face{Gdiplus::Color(colour::kFace)};
  graphics.FillPath(&face, &path);
  Gdiplus::Pen border(Gdiplus::Color(colour::kBoxBorder), LineWidth(1, dpi));
  graphics.DrawPath(&border, &path);
  if (grip) {
    Gdiplus::Pen line(Gdiplus::Color(colour::kBoxBorder), LineWidth(2, dpi));
    const auto y0 = static_cast<Gdiplus::REAL>(top + UnitsToPixels(4, dpi));
    const auto y1 = static_cast<Gdiplus::REAL>(bottom - UnitsToPixels(4, dpi));
    // The grip is two upright lines, 6 and 11 units in from the card's left edge.
    for (int x : {left + UnitsToPixels(6, dpi), left + UnitsToPixels(11, dpi)}) {
      graphics.DrawLine(&line, static_cast<Gdiplus::REAL>(x), y0, static_cast<Gdiplus::REAL>(x), y1);
    }
  }
}

std::unique_ptr<Gdiplus::Bitmap> DrawableBitmap(HBITMAP bitmap) {
  if (bitmap == nullptr) return nullptr;
  DIBSECTION dib{};
  // A 32-bit DIB section is read as the image loaders make them, top-down (the sign of its
  // height is not kept by every system's GetObject).
  if (::GetObjectW(bitmap, sizeof dib, &dib) == static_cast<int>(sizeof dib) && dib.dsBm.bmBits != nullptr &&
      dib.dsBm.bmBitsPixel == 32) {
    // The GDI+ bitmap uses the section's pixels in place, so `bitmap` must outlive the returned
    // object. Other bitmaps are copied by FromHBITMAP below.
    return std::make_unique<Gdiplus::Bitmap>(dib.dsBm.bmWidth, dib.dsBm.bmHeight, dib.dsBm.bmWidthBytes,
                                             PixelFormat32bppARGB, static_cast<BYTE*>(dib.dsBm.bmBits));
  }
  return std::unique_ptr<Gdiplus::Bitmap>(Gdiplus::Bitmap::FromHBITMAP(bitmap, nullptr));
}

// Asks the parent as a static control would, but with no control handle in `lParam`. The caller
// must not delete the brush: it is either the answering window's or a system one.
HBRUSH ParentBackgroundBrush(HWND control, HDC dc) {
  HWND parent = ::GetParent(control);
  auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(parent != nullptr ? parent : control, WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc), 0));
  return brush != nullptr ? brush : ::GetSysColorBrush(COLOR_3DFACE);
}

// Text longer than `limit` characters is cut there; the extra element takes the terminator.
std::wstring ControlText(HWND control, size_t limit) {
  std::wstring text(limit + 1, L'\0');
  const int length = ::GetWindowTextW(control, text.data(), static_cast<int>(limit + 1));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

namespace {

// GDI+ fonts by what they look like: making one costs more than drawing a caption, and a
// handful of fonts serves every control of a thread. Keyed by the LOGFONT, not the handle,
// since a deleted font's handle value may come back for another font.
Gdiplus::Font* FontFor(HDC dc, HFONT font) {
  LOGFONTW wanted{};
  if (font == nullptr) font = static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
  if (font == nullptr || ::GetObjectW(font, sizeof wanted, &wanted) == 0) return nullptr;
  struct Entry {
    LOGFONTW look;
    std::unique_ptr<Gdiplus::Font> font;
  };
  // One cache per thread needs no lock. It owns the fonts, so a returned pointer is good until a
  // later call drops that entry.
  thread_local std::vector<Entry> cache;
  for (Entry& e : cache) {
    // The numeric fields are compared as bytes, but the face name as a string, since whatever
    // follows its terminator may differ between equal fonts.
    if (std::memcmp(&e.look, &wanted, offsetof(LOGFONTW, lfFaceName)) == 0 && wcscmp(e.look.lfFaceName, wanted.lfFaceName) == 0) {
      return e.font.get();
    }
  }
  auto made = std::make_unique<Gdiplus::Font>(dc, &wanted);
  if (made->GetLastStatus() != Gdiplus::Ok) return nullptr;
  // At 16 entries the one made first goes, however recently it was used.
  if (cache.size() >= 16) cache.erase(cache.begin());
  cache.push_back(Entry{wanted, std::move(made)});
  return cache.back().font.get();
}

}  // namespace

void DrawControlText(Gdiplus::Graphics& graphics, HDC dc, HFONT font, const std::wstring& text, const Gdiplus::RectF& box,
                     TextPlacement placement, Gdiplus::ARGB colour) {
  // Empty text, an empty box or a font GDI+ cannot make (it takes TrueType fonts, not bitmap ones)
  // draws nothing.
  if (text.empty() || box.Width <= 0 || box.Height <= 0) return;
  Gdiplus::Font* gdiFont = FontFor(dc, font);
  if (gdiFont == nullptr) return;
  Gdiplus::StringFormat format;
  format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  format.SetTrimming(Gdiplus::StringTrimmingCharacter);
  if (placement == TextPlacement::kCentred) {
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
  } else {
    // Text placed at the left stays on one line and is trimmed at a character; centred text may
    // wrap within the box.
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  }
  Gdiplus::SolidBrush brush{Gdiplus::Color(colour)};
  graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), gdiFont, box, &format, &brush);
}

}  // namespace torvix
