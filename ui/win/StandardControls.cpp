/*
 * Draws buttons and edit frames with GDI+ while the saved system procedures keep handling input,
 * state and text. SubclassedButtonProc paints on WM_PAINT and WM_PRINTCLIENT, and around
 * state-changing messages it compares the button's look before and after to decide on a repaint.
 * PaintSubclassedButton fills in the parent's background and picks the painter from the style.
 * SubclassedEditProc leaves the client area to the system, widens the frame in WM_NCCALCSIZE and
 * paints it in WM_NCPAINT. The state kept here is the per-thread set of buttons under the pointer;
 * the rest is asked of the window at each paint.
 */
#include "ui/win/StandardControls.h"

#include <commctrl.h>

#include <cmath>
#include <unordered_set>

#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// Opaque, with the same level in all three channels: Grey(240) is 0xFFF0F0F0. Levels must lie in 0
// to 255, or they would spill into the neighbouring channel.
Gdiplus::ARGB Grey(int level) {
  const auto v = static_cast<Gdiplus::ARGB>(level);
  return 0xFF000000u | (v << 16) | (v << 8) | v;
}

bool IsDisabled(HWND window) { return (::GetWindowLongW(window, GWL_STYLE) & WS_DISABLED) != 0; }

// Whether the pointer is over the button, for systems whose buttons never report BST_HOT:
// the replacement procedure follows the pointer itself (buttons of this thread with it over).
std::unordered_set<HWND>& PointerOverButtons() {
  thread_local std::unordered_set<HWND> buttons;
  return buttons;
}
bool PointerOver(HWND window) { return PointerOverButtons().count(window) != 0; }
// Keeps the set in step with WM_MOUSEMOVE and WM_MOUSELEAVE and repaints when the pointer enters
// or leaves, not on each move.
void FollowPointer(HWND window, UINT message, LPARAM lParam) {
  RECT client{};
  ::GetClientRect(window, &client);
  // The coordinates are signed: while the button holds the capture, the pointer can be left of or
  // above it. An x of -5 arrives as 0xFFFB and would read as 65531 without the cast.
  const POINT pt{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  // The message is tested first because WM_MOUSELEAVE carries no position in lParam.
  const bool over = message == WM_MOUSEMOVE && ::PtInRect(&client, pt);
  if (over == PointerOver(window)) return;
  if (over) {
    PointerOverButtons().insert(window);
    // A leave request is used up by the one WM_MOUSELEAVE it produces, so it is made anew at each
    // entry. Without it the button would keep its hover face after the pointer has gone.
    TRACKMOUSEEVENT track{};
    track.cbSize = sizeof track;
    track.dwFlags = TME_LEAVE;
    track.hwndTrack = window;
    ::TrackMouseEvent(&track);
  } else {
    PointerOverButtons().erase(window);
  }
  ::InvalidateRect(window, nullptr, FALSE);
}

// Check boxes and radio buttons share this geometry; `round` swaps rectangles for ellipses. The
// box is a square derived from the control's height. If 6 and 12 units come to 6 and 12 pixels, a
// control 24 pixels high gets a box of 18 pixels set in by 3, a mark of 12 pixels set in by 6, and
// text starting at 3 + 18 + 6 = 27.
void PaintBoxButton(HWND window, HDC dc, const RECT& rect, bool round) {
  const UINT dpi = GetWindowDpi(window);
  const LRESULT state = ::SendMessageW(window, BM_GETSTATE, 0, 0);
  const bool checked = (state & BST_CHECKED) != 0;
  const bool pushed = (state & BST_PUSHED) != 0;
  const bool disabled = IsDisabled(window);
  const int h = rect.bottom - rect.top;
  const int m = UnitsToPixels(6, dpi);
  const int n = UnitsToPixels(12, dpi);

  auto graphics = ControlGraphics(dc);
  const Gdiplus::RectF box(static_cast<float>(rect.left + m / 2), static_cast<float>(rect.top + m / 2),
                           static_cast<float>(h - m), static_cast<float>(h - m));
  const Gdiplus::RectF inner(static_cast<float>(rect.left + n / 2), static_cast<float>(rect.top + n / 2),
                             static_cast<float>(h - n), static_cast<float>(h - n));
  Gdiplus::SolidBrush white{Gdiplus::Color(colour::kFace)};
  Gdiplus::Pen border(Gdiplus::Color(colour::kBoxBorder), LineWidth(1, dpi));
  auto fill = [&](const Gdiplus::RectF& r, Gdiplus::Brush& brush) {
    if (round) graphics->FillEllipse(&brush, r);
    else graphics->FillRectangle(&brush, r);
  };
  fill(box, white);
  if (round) graphics->DrawEllipse(&border, box);
  else graphics->DrawRectangle(&border, box);

  // While pushed the box shows the state a release would give.
  const bool showInner = pushed ? !checked : checked;
  // A control no higher than `n` has no room for the mark, and its size would be zero or negative.
  if (showInner && h - n > 0) {
    const Gdiplus::ARGB innerColour = disabled ? Grey(229) : (pushed ? Grey(197) : colour::kText);
    Gdiplus::SolidBrush brush{Gdiplus::Color(innerColour)};
    fill(inner, brush);
  }
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  const float textLeft = static_cast<float>(rect.left + m / 2 + (h - m) + m);
  const Gdiplus::RectF textBox(textLeft, static_cast<float>(rect.top), static_cast<float>(rect.right) - textLeft,
                               static_cast<float>(h));
  DrawControlText(*graphics, dc, font, ControlText(window), textBox, TextPlacement::kLeftOneLine,
                  disabled ? colour::kDisabledText : colour::kText);
}

// Invalidates the button when a message the saved procedure handled changed how it looks.
struct ButtonLook {
  // Holds what the painters read and a system message can change. The style is included because
  // WS_DISABLED and the button type are part of it.
  LRESULT state;
  LONG style;
  bool focused;
  bool operator==(const ButtonLook&) const = default;
};
ButtonLook LookOf(HWND window) {
  // BM_GETSTATE comes back into SubclassedButtonProc, where it is not among the compared messages
  // and goes straight to the saved procedure; listing it there would recurse without end.
  return {::SendMessageW(window, BM_GETSTATE, 0, 0) & (BST_CHECKED | BST_INDETERMINATE | BST_PUSHED | BST_FOCUS | BST_HOT),
          ::GetWindowLongW(window, GWL_STYLE), ::GetFocus() == window};
}

}  // namespace

// Paints from back to front: face, border, focus line, image, caption. The image is placed before
// the caption because it decides how much width the text has left.
void PaintPushButton(HWND window, HDC dc, const RECT& rect) {
  const UINT dpi = GetWindowDpi(window);
  const LRESULT state = ::SendMessageW(window, BM_GETSTATE, 0, 0);
  const bool disabled = IsDisabled(window);
  // Later tests override earlier ones: a button that is both hovered and pushed gets 197, and a
  // disabled one gets 240 whatever its state.
  int level = 255;
  if ((state & BST_HOT) || PointerOver(window)) level = 240;
  if (state & (BST_CHECKED | BST_PUSHED)) level = 197;
  Gdiplus::ARGB face = Grey(level);
  Gdiplus::ARGB text = colour::kText;
  if (disabled) {
    face = Grey(240);
    text = colour::kDisabledText;
  }
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  auto graphics = ControlGraphics(dc);
  Gdiplus::GraphicsPath path;
  AddRoundedRectPath(path, rect.left, rect.top, width, height, kAllCorners);
  Gdiplus::SolidBrush faceBrush{Gdiplus::Color(face)};
  graphics->FillPath(&faceBrush, &path);
  Gdiplus::Pen border(Gdiplus::Color(colour::kLightBorder), LineWidth(1, dpi));
  graphics->DrawPath(&border, &path);
  if (::GetFocus() == window) {
    const int inset = UnitsToPixels(2, dpi);
    Gdiplus::GraphicsPath focus;
    AddRoundedRectPath(focus, rect.left + inset, rect.top + inset, width - 2 * inset, height - 2 * inset, kAllCorners);
    Gdiplus::Pen dashed(Gdiplus::Color(colour::kLightBorder), LineWidth(1, dpi));
    dashed.SetDashStyle(Gdiplus::DashStyleDash);
    graphics->DrawPath(&dashed, &focus);
  }

  const int m = UnitsToPixels(6, dpi);
  const std::wstring caption = ControlText(window);
  // Stays the full rectangle when there is no image to draw, so the caption is centred on the
  // whole button.
  Gdiplus::RectF textBox(static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(width),
                         static_cast<float>(height));
  auto* image = reinterpret_cast<HBITMAP>(::SendMessageW(window, BM_GETIMAGE, IMAGE_BITMAP, 0));
  if (std::unique_ptr<Gdiplus::Bitmap> bitmap = DrawableBitmap(image)) {
    const float bw = static_cast<float>(bitmap->GetWidth());
    const float bh = static_cast<float>(bitmap->GetHeight());
    // An empty bitmap would make the divisions below divide by zero.
    if (bw > 0 && bh > 0) {
      // The smaller ratio fits the image in both directions and keeps its proportions; small
      // images are enlarged too. For a 100 x 30 button, `m` = 6 and a 48 x 48 bitmap, the ratios
      // are 24/48 and 94/48, so it is drawn 24 x 24. With a caption it stands at x = 3 and the
      // text gets the 73 pixels from 27 on; without one it is centred.
      const float scale = std::min(static_cast<float>(height - m) / bh, static_cast<float>(width - m) / bw);
      const float w = bw * scale;
      const float h = bh * scale;
      const float x = caption.empty() ? rect.left + (width - w) / 2 : static_cast<float>(rect.left + m / 2);
      const float y = rect.top + (height - h) / 2;
      graphics->DrawImage(bitmap.get(), Gdiplus::RectF(x, y, w, h));
      textBox.X = x + w;
      textBox.Width = static_cast<float>(rect.right) - textBox.X;
    }
  }
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
  DrawControlText(*graphics, dc, font, caption, textBox, TextPlacement::kCentred, text);
}

void PaintCheckBox(HWND window, HDC dc, const RECT& rect) { PaintBoxButton(window, dc, rect, false); }
void PaintRadioButton(HWND window, HDC dc, const RECT& rect) { PaintBoxButton(window, dc, rect, true); }

// The parent's background goes in first because rounded corners and the space around a box or its
// text are not covered by the painters.
void PaintSubclassedButton(HWND window, HDC dc) {
  RECT client{};
  ::GetClientRect(window, &client);
  // Buffered in a compatible bitmap (drawn directly when none can be made).
  PaintBuffer buffer(dc, client);
  HDC target = buffer.Dc();
  ::FillRect(target, &client, ParentBackgroundBrush(window, target));
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  // The mask leaves the button type alone; flags such as BS_PUSHLIKE share the style word and are
  // tested separately.
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
      if (style & BS_PUSHLIKE) PaintPushButton(window, target, client);
      else PaintCheckBox(window, target, client);
      break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: PaintRadioButton(window, target, client); break;
    case BS_GROUPBOX: break;  // only the parent's background, no frame or caption
    default: PaintPushButton(window, target, client); break;
  }
}

// Answers painting itself and passes the other messages on to the saved procedure, adding repaints
// where the look may have changed.
LRESULT CALLBACK SubclassedButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC saved = SavedButtonClassProc();
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      if (dc != nullptr) PaintSubclassedButton(window, dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    // The caller supplies the device context, so there is no BeginPaint and no update region to
    // validate.
    case WM_PRINTCLIENT:
      PaintSubclassedButton(window, reinterpret_cast<HDC>(wParam));
      return 0;
    // The last message a window gets. Its entry in the pointer set must go, since Windows may give
    // the same handle value to a later window, which would then start out hovered. The font is
    // released after the system procedure has finished with the window.
    case WM_NCDESTROY: {
      PointerOverButtons().erase(window);
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      ReleaseControlFont(window);
      return result;
    }
    case WM_SETTEXT: {
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      ::InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      // The focus rectangle is the program's: always redrawn.
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      // The saved procedure may notify the parent, and the parent may destroy the button in
      // response.
      if (::IsWindow(window)) ::InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    case BM_SETSTATE:
    case BM_SETCHECK:
    case BM_SETSTYLE:
    case BM_SETIMAGE:
    case WM_ENABLE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE: {
      // The system procedure may draw its own look straight to the screen when the state
      // changes; the next WM_PAINT puts the program's look back.
      const ButtonLook before = LookOf(window);
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      // Releasing the mouse button sends BN_CLICKED to the parent from inside the call above, and
      // a handler that closes the dialog destroys this window. From here on the handle may be
      // dead, so neither the pointer set nor the look is touched.
      if (!::IsWindow(window)) return result;
      if (message == WM_MOUSEMOVE || message == WM_MOUSELEAVE) FollowPointer(window, message, lParam);
      // Comparing first spares a repaint for each mouse move that changes nothing.
      if (!(LookOf(window) == before)) ::InvalidateRect(window, nullptr, FALSE);
      return result;
    }
    default: break;
  }
  return ::CallWindowProcW(saved, window, message, wParam, lParam);
}

// `rect` is the window's rectangle in the coordinates of `dc`. The client area is cut out of the
// clip region first, so that filling the face cannot wipe the text.
void PaintEditBorder(HWND window, HDC dc, const RECT& rect) {
  const UINT dpi = GetWindowDpi(window);
  const bool disabled = IsDisabled(window);
  const float height = static_cast<float>(rect.bottom - rect.top);
  // The face covers the whole frame outside the client area: the system's own edge (which
  // the band of 2.2 units is meant to hide) and the unit the program adds around it.
  RECT client{};
  ::GetClientRect(window, &client);
  ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  // Brings the client rectangle from screen to `dc` coordinates. With the window at (100, 200),
  // the client area at (103, 203) and `rect` starting at (0, 0), the shift is (-100, -200) and the
  // cut-out starts at (3, 3).
  RECT outer{};
  ::GetWindowRect(window, &outer);
  ::OffsetRect(&client, rect.left - outer.left, rect.top - outer.top);
  // Restored at the end, so that the excluded client area does not stay cut out of the caller's
  // device context.
  const int saved = ::SaveDC(dc);
  ::ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  HBRUSH face = ::CreateSolidBrush(disabled ? RGB(0xF0, 0xF0, 0xF0) : RGB(0xFF, 0xFF, 0xFF));
  ::FillRect(dc, &rect, face);
  ::DeleteObject(face);
  {
    // The inner block ends the life of the GDI+ object before RestoreDC changes the device context
    // under it.
    auto graphics = ControlGraphics(dc);
    Gdiplus::GraphicsPath path;
    AddRoundedRectPath(path, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, kAllCorners);
    Gdiplus::Pen border(Gdiplus::Color(colour::kLightBorder), LineWidth(1, dpi));
    graphics->DrawPath(&border, &path);
    if (::GetFocus() == window) {
      const float w = UnitsToPixelsF(1.2f, dpi);
      // Rounding the width up starts the band on a whole pixel inside the bottom edge: 1.2 pixels
      // in a height of 30 cover 28 to 29.2.
      const Gdiplus::RectF band(static_cast<float>(rect.left), rect.top + height - std::ceil(w),
                                static_cast<float>(rect.right - rect.left), w);
      FillInsideRoundedRect(*graphics, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, band,
                            colour::kFocusLine);
    }
  }
  ::RestoreDC(dc, saved);
}

namespace {

// The non-client frame of an edit outside its scroll bars: the program's border with a client
// edge; otherwise the parent's background, where the system's painting of the scroll bars
// would leave the unit around the client area as it was.
void PaintEditFrame(HWND window, bool clientEdge) {
  // A window device context has its origin at the window's top left corner, frame included, hence
  // the subtraction of `outer` from screen rectangles below.
  HDC dc = ::GetWindowDC(window);
  if (dc == nullptr) return;
  RECT outer{};
  ::GetWindowRect(window, &outer);
  // Undoes the scroll-bar exclusions made here; PaintEditBorder saves and restores its own level
  // on top of this one, and these exclusions still hold while it paints.
  const int savedDc = ::SaveDC(dc);
  for (const LONG bar : {OBJID_VSCROLL, OBJID_HSCROLL}) {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    // A bar the edit lacks or currently hides takes no room, so its place is painted as frame.
    if (!::GetScrollBarInfo(window, bar, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE)) continue;
    ::ExcludeClipRect(dc, info.rcScrollBar.left - outer.left, info.rcScrollBar.top - outer.top,
                      info.rcScrollBar.right - outer.left, info.rcScrollBar.bottom - outer.top);
  }
  RECT r = outer;
  ::OffsetRect(&r, -outer.left, -outer.top);
  if (clientEdge) {
    PaintEditBorder(window, dc, r);
  } else {
    RECT client{};
    ::GetClientRect(window, &client);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    ::ExcludeClipRect(dc, client.left - outer.left, client.top - outer.top, client.right - outer.left,
                      client.bottom - outer.top);
    ::FillRect(dc, &r, ParentBackgroundBrush(window, dc));
  }
  ::RestoreDC(dc, savedDc);
  ::ReleaseDC(window, dc);
}

}  // namespace

// Handles the frame messages and the events that change the frame's look; typing, selection and
// text drawing stay with the saved procedure.
LRESULT CALLBACK SubclassedEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC saved = SavedEditClassProc();
  switch (message) {
    case WM_NCCALCSIZE: {
      // Every edit has a frame of one unit on each side, drawn below (or left empty).
      RECT* proposed = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
      const int inset = UnitsToPixels(1, GetWindowDpi(window));
      // Shrunk before the system procedure sees it, so the system's edge and scroll bars are laid
      // out inside the added margin. With an inset of 1 pixel a 200 x 24 edit is passed on as 198
      // x 22.
      if (proposed != nullptr) ::InflateRect(proposed, -inset, -inset);
      return ::CallWindowProcW(saved, window, message, wParam, lParam);
    }
    case WM_NCPAINT: {
      const bool clientEdge = (::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
      const bool scrollBars = (::GetWindowLongW(window, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)) != 0;
      // Scroll bars lie in the non-client area, and only the system draws them; the frame is
      // painted around them afterwards.
      if (scrollBars) ::CallWindowProcW(saved, window, message, wParam, lParam);
      // Without a client edge or scroll bars nothing is painted, and the margin keeps what was
      // there.
      if (clientEdge || scrollBars) PaintEditFrame(window, clientEdge);
      return 0;
    }
    case WM_NCDESTROY: {
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      ReleaseControlFont(window);
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE: {
      // The focus line and the disabled face live in the frame.
      const LRESULT result = ::CallWindowProcW(saved, window, message, wParam, lParam);
      // RDW_FRAME is needed because InvalidateRect reaches the client area alone and would cause
      // no WM_NCPAINT.
      if (::IsWindow(window)) ::RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      return result;
    }
    default: break;
  }
  return ::CallWindowProcW(saved, window, message, wParam, lParam);
}

}  // namespace torvix
