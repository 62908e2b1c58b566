/*
 * Runs the bar as a message-driven window whose moves drag the display window along: a change of
 * position raises WM_MOVE, which calls PlaceDisplayWindow. Pushing aside and sliding back share
 * one timer. Each tick asks slide_ for the next left edge, and the tick that finds the slide over
 * stops the timer and may show the display window again. dpi_ feeds the bar's size, its layout and
 * its placement, so it has to be set before any of them is used. The capture frames work
 * separately: they draw a bitmap with per-pixel alpha and hand it to the system, with no WM_PAINT
 * handling of their own.
 */
#include "apps/win/SessionBarWindow.h"

#include "core/Log.h"
#include "core/win/Brushes.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// Both factors are pixels per dpi, so multiplying by the dpi gives the size directly. HomeSize
// cuts the fraction off: at 120 dpi the height is 120 * 0.3125 = 37.5, which becomes 37.
constexpr float kBarWidthPerDpi = 5.4166665f;  // 520 units
constexpr float kBarHeightPerDpi = 0.3125f;    // 30 units
constexpr int32_t kBarEdgeUnits = 2;

// Buttons start with no size because layout_ places them later. For a child window the menu
// argument carries the control id, which comes back in the low word of WM_COMMAND's wParam.
HWND CreateBarButton(HWND bar, int id, const wchar_t* text) {
  return ::CreateWindowExW(0, kButtonClassName, text, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, bar,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
}

PixelRect ToPixelRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The logo lets the pointer through to the bar, so the bar is dragged and clicked there too.
class BarLogo final : public PictureBox {
 public:
  BarLogo() : PictureBox(false) {}
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    // The system passes a transparent hit on to a window below only within the same thread. That
    // holds here because the logo is a child of the bar.
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    return PictureBox::WindowProc(window, message, wParam, lParam);
  }
};

}  // namespace

DisplayWindow::SessionBarWindow::~SessionBarWindow() = default;

SIZE DisplayWindow::SessionBarWindow::HomeSize() const {
  return {static_cast<LONG>(static_cast<float>(dpi_) * kBarWidthPerDpi), static_cast<LONG>(static_cast<float>(dpi_) * kBarHeightPerDpi)};
}

bool DisplayWindow::SessionBarWindow::Create(HWND parent) {
  // Needed before the window exists: HomeSize reads dpi_, and WM_CREATE runs OnCreate, which hands
  // dpi_ to the layout, while CreateWindowExW is still executing.
  dpi_ = GetWindowDpi(nullptr);
  const SIZE size = HomeSize();
  HWND window = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kWindowClassName, L"Torvix v3.1", WS_POPUP,
                                  300, 300, size.cx, size.cy, parent, nullptr, ToolkitInstance(), this);
  if (window == nullptr) {
    TLOG(kLogError, "CreateWindowExW of the session bar failed: %lu", ::GetLastError());
    return false;
  }
  ::SetLayeredWindowAttributes(window, kDisplayColourKey, 0, LWA_COLORKEY);
  // Replaces the provisional position 300,300 before the window is shown, so the bar does not
  // appear there first.
  CenterAtTop();
  // Called explicitly because WM_MOVE, the usual trigger, is sent only when the position really
  // changes.
  PlaceDisplayWindow();
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  return true;
}

void DisplayWindow::SessionBarWindow::OnCreate(HWND window) {
  layout_.owner = window;
  logo_ = std::make_unique<BarLogo>();
  // The bitmaps are members so that they outlive the calls here; ShowToggleImage later switches
  // the toggle button between two of them.
  logoPicture_ = LoadBitmapFromResource(kLogoPicture);
  chevronDown_ = LoadBitmapFromResource(kChevronDownPicture);
  chevronUp_ = LoadBitmapFromResource(kChevronUpPicture);
  chevronRight_ = LoadBitmapFromResource(kChevronRightPicture);
  logo_->Create(window);
  logo_->SetBitmap(logoPicture_.Get());
  // Shared vertical rule: 2 units free above and below, with the height stretched between them. On
  // a bar 30 units high that leaves 26, which is why the sizes below give 0 as height.
  auto edges = [window](HWND child) {
    return RuleFor(child).Top(ContainerAnchor(window, kBarEdgeUnits)).Bottom(ContainerAnchor(window, kBarEdgeUnits)).Stretch(false, true);
  };
  layout_.AddRule(edges(logo_->hwnd).Left(ContainerAnchor(window, 16)).Size(100, 0));

  toggleButton_ = CreateBarButton(window, display_control::kToggleDisplay, L"");
  SetButtonFlat(toggleButton_, true);
  ::SendMessageW(toggleButton_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(chevronUp_.Get()));
  // The buttons are chained from the right edge, each anchored to the one before. Counted from
  // that edge, toggle starts at 6, push at 6 + 24 + 4 = 34, close at 34 + 24 + 4 = 62 and reverse
  // at 62 + 142 + 4 = 208. Reverse ends at 370, which on a 520 unit bar is 150 from the left,
  // clear of the logo's end at 116. Widening a button or its text uses up those 34 units.
  layout_.AddRule(edges(toggleButton_).Right(ContainerAnchor(window, 6)).Size(24, 0));
  pushButton_ = CreateBarButton(window, display_control::kPushAside, L"");
  ::SendMessageW(pushButton_, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(chevronRight_.Get()));
  layout_.AddRule(edges(pushButton_).Right(SiblingAnchor(toggleButton_, 4)).Size(24, 0));
  closeButton_ = CreateBarButton(window, display_control::kEndSession, L"Sitzung(en) schließen");
  layout_.AddRule(edges(closeButton_).Right(SiblingAnchor(pushButton_, 4)).Size(142, 0));
  reverseButton_ = CreateBarButton(window, display_control::kReverseDirection, L"Zugriffsrichtung umkehren");
  ::ShowWindow(reverseButton_, SW_HIDE);
  layout_.AddRule(edges(reverseButton_).Right(SiblingAnchor(closeButton_, 4)).Size(162, 0));
  layout_.SetDpi(dpi_);
}

PixelRect DisplayWindow::SessionBarWindow::MonitorOf(HWND window) const {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Uses the full monitor rectangle, not the work area without the taskbar. If the query fails,
  // the primary screen's size at origin 0,0 stands in.
  if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  return ToPixelRect(info.rcMonitor);
}

void DisplayWindow::SessionBarWindow::CenterAtTop() {
  RECT r{};
  if (!::GetWindowRect(hwnd, &r)) return;
  const PixelRect monitor = MonitorOf(hwnd);
  ::SetWindowPos(hwnd, nullptr, CenteredBarLeft(monitor, r.right - r.left), monitor.top + BarTopOffset(dpi_), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DisplayWindow::SessionBarWindow::PlaceDisplayWindow() {
  RECT bar{};
  RECT display{};
  // Does nothing while the display window has no handle, so the bar can be moved before that
  // window exists.
  if (owner_.hwnd == nullptr || !::GetWindowRect(hwnd, &bar) || !::GetWindowRect(owner_.hwnd, &display)) return;
  // The display window takes the bar's left edge and width but keeps its own height; only its top
  // depends on the monitor and the dpi.
  const int32_t top = DisplayWindowTop(ToPixelRect(bar), MonitorOf(hwnd), dpi_);
  ::SetWindowPos(owner_.hwnd, nullptr, bar.left, top, bar.right - bar.left, display.bottom - display.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void DisplayWindow::SessionBarWindow::ShowReverseButton(bool show) {
  if (reverseButton_ != nullptr) ::ShowWindow(reverseButton_, show ? SW_SHOW : SW_HIDE);
}

void DisplayWindow::SessionBarWindow::ShowToggleImage() {
  if (toggleButton_ == nullptr) return;
  // Asks the window itself instead of keeping a flag, so callers must change the visibility first
  // and call this afterwards.
  const bool visible = owner_.hwnd != nullptr && ::IsWindowVisible(owner_.hwnd);
  ::SendMessageW(toggleButton_, BM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(visible ? chevronUp_.Get() : chevronDown_.Get()));
}

void DisplayWindow::SessionBarWindow::SetDisplayShown(bool shown) {
  if (owner_.hwnd == nullptr) return;
  // Placed while still hidden, so the window does not flash up at an old position.
  if (shown) PlaceDisplayWindow();
  ::ShowWindow(owner_.hwnd, shown ? SW_SHOWNORMAL : SW_HIDE);
  ShowToggleImage();
}

void DisplayWindow::SessionBarWindow::Show() {
  // The timer starts only when SlideIn reports true; otherwise there is nothing to animate.
  if (hwnd != nullptr && slide_.SlideIn(dpi_, true)) ::SetTimer(hwnd, kSlideTimer, kSlideTimerMs, nullptr);
}

void DisplayWindow::SessionBarWindow::PushAside() {
  RECT r{};
  if (!::GetWindowRect(hwnd, &r)) return;
  // Must be read before SetDisplayShown(false) below, which would make the answer false. slide_
  // receives it here, and SlideStep asks slide_ at the end of a slide whether to show the display
  // window.
  const bool displayVisible = owner_.hwnd != nullptr && ::IsWindowVisible(owner_.hwnd);
  if (!slide_.PushAside(ToPixelRect(r), MonitorOf(hwnd), dpi_, displayVisible)) return;
  SetDisplayShown(false);
  ::SetTimer(hwnd, kSlideTimer, kSlideTimerMs, nullptr);
}

void DisplayWindow::SessionBarWindow::SlideStep() {
  RECT r{};
  if (!::GetWindowRect(hwnd, &r)) return;
  // The left edge is read back from the window on each tick, so the step continues from where the
  // bar really is. For the clipping below: with the monitor's right edge at 1920 and next at 1800,
  // 120 pixels stay visible; at 1930 the difference is -10 and the region becomes empty. The
  // system owns the region once SetWindowRgn succeeds, so it is not deleted here.
  const int32_t next = slide_.Step(r.left);
  if (slide_.Sliding()) {
    // Nothing of the bar shows past its monitor's right edge (on a neighbouring monitor).
    const int32_t visible = slide_.Monitor().right - next;
    ::SetWindowRgn(hwnd, ::CreateRectRgn(0, 0, visible > 0 ? visible : 0, r.bottom - r.top), TRUE);
    ::SetWindowPos(hwnd, nullptr, next, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  ::KillTimer(hwnd, kSlideTimer);
  // Done after the slide has ended and the timer is stopped, so the display window appears beside
  // a bar at rest.
  if (slide_.TakeShowDisplay()) SetDisplayShown(true);
}

LRESULT DisplayWindow::SessionBarWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(window); return 0;
    case WM_ERASEBKGND: {
      RECT r{};
      ::GetClientRect(window, &r);
      // The window may be clipped to a strip while it slides; the card keeps the bar's width.
      const SIZE home = HomeSize();
      // The corners outside the rounded card are filled with the same colour key that Create gave
      // the layered window, which makes them see-through. Both colours must stay equal.
      PaintRoundedCard(window, reinterpret_cast<HDC>(wParam), kDisplayColourKey, true, 0, 0,
                       (r.right > home.cx ? r.right : home.cx) - 1, r.bottom - 1);
      return 1;
    }
    case WM_NCHITTEST:
      // At home the bar's free area counts as a caption, so the system drags it. Pushed aside, the
      // default handling reports the client area instead, and only then does a click arrive as
      // WM_LBUTTONDOWN and start the slide back.
      if (!slide_.PushedAside()) return HTCAPTION;
      break;
    case WM_MOVE: PlaceDisplayWindow(); return 0;
    case WM_SIZE:
      // A new size also drops the clipping region, which was cut for the old one.
      layout_.SetDpi(dpi_);
      ::InvalidateRect(window, nullptr, TRUE);
      ::SetWindowRgn(window, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN:
      if (slide_.SlideIn(dpi_, false)) ::SetTimer(window, kSlideTimer, kSlideTimerMs, nullptr);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        // The bar does not close itself here; ending is left to the display window's own WM_CLOSE
        // handling.
        case display_control::kEndSession: ::SendMessageW(owner_.hwnd, WM_CLOSE, 0, 0); return 0;
        case display_control::kToggleDisplay:
          SetDisplayShown(owner_.hwnd != nullptr && !::IsWindowVisible(owner_.hwnd));
          return 0;
        case display_control::kPushAside: PushAside(); return 0;
        case display_control::kReverseDirection:
          ::SendMessageW(owner_.hwnd, WM_COMMAND, MAKEWPARAM(display_control::kReverseDirection, 0), 0);
          return 0;
        default: return 0;
      }
    case WM_TIMER:
      if (wParam == kSlideTimer) SlideStep();
      return 0;
    case WM_DISPLAYCHANGE:
      if (slide_.PushedAside() || slide_.Sliding()) {
        // Home at the new top centre: a click would otherwise slide to a home that may be gone.
        ::KillTimer(window, kSlideTimer);
        // The slide state is reset before the bar is moved, and the clipping region is removed, so
        // the bar is whole again at its new place. A bar that is at home and still is left where
        // it is.
        slide_.ResetHome();
        ::InvalidateRect(window, nullptr, TRUE);
        ::SetWindowRgn(window, nullptr, TRUE);
        const SIZE size = HomeSize();
        ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        CenterAtTop();
      }
      return 0;
    case WM_DPICHANGED:
      // Ignored during a slide, so the bar keeps its dpi and size until a later change is
      // announced.
      if (!slide_.Sliding()) {
        // Stored before SetWindowPos, because the WM_SIZE it can raise lays the buttons out with
        // dpi_. The rectangle in lParam is the one the system suggests for the new dpi.
        dpi_ = LOWORD(wParam);
        ::InvalidateRect(window, nullptr, TRUE);
        if (const RECT* r = reinterpret_cast<const RECT*>(lParam)) {
          ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        layout_.SetDpi(dpi_);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY:
      ::KillTimer(window, kSlideTimer);
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- capture frames ----

bool DisplayWindow::CaptureIndicatorWindow::Create(HWND parent) {
  // Kept for WM_NCDESTROY, which posts to this window. It is set before creation because messages
  // already arrive inside CreateWindowExW.
  owner_ = parent;
  // Layered plus transparent lets mouse input fall through to the windows below, and the
  // no-activate style keeps the frame from taking the focus. The 1 by 1 size is provisional:
  // WM_CREATE applies the monitor's rectangle.
  HWND window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                                  kWindowClassName, L"Torvix v3.1", WS_POPUP, 0, 0, 1, 1, parent, nullptr, ToolkitInstance(), this);
  if (window == nullptr) {
    TLOG(kLogError, "CreateWindowExW of a capture frame failed: %lu", ::GetLastError());
    return false;
  }
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  ::UpdateWindow(window);
  return true;
}

void DisplayWindow::CaptureIndicatorWindow::MoveTo(const ScreenInfo& screen) {
  // Stored first, since Paint takes both size and position from screen_.
  screen_ = screen;
  ::SetWindowPos(hwnd, nullptr, screen.x, screen.y, screen.width, screen.height, SWP_NOZORDER | SWP_NOACTIVATE);
  Paint();
}

void DisplayWindow::CaptureIndicatorWindow::Paint() {
  const int32_t width = screen_.width;
  const int32_t height = screen_.height;
  // An empty or negative size would make no usable bitmap, so the picture is left as it was.
  if (hwnd == nullptr || width <= 0 || height <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first pixel in memory is the top left one.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screenDc = ::GetDC(nullptr);
  UniqueGdiObject bitmap(::CreateDIBSection(screenDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) {
    ::ReleaseDC(nullptr, screenDc);
    TLOG(kLogError, "CreateDIBSection of %dx%d for a capture frame failed", width, height);
    return;
  }
  // At 32 bits per pixel the rows have no padding, so the span is exactly width * height values:
  // 1920 x 1080 gives 2073600. The cast makes the multiplication run in size_t. The memory belongs
  // to the bitmap and is valid only as long as it lives.
  PaintCaptureFrame(std::span<uint32_t>(static_cast<uint32_t*>(bits), static_cast<size_t>(width) * height), width, height,
                    GetWindowDpi(hwnd));
  HDC memory = ::CreateCompatibleDC(screenDc);
  HGDIOBJ previous = ::SelectObject(memory, bitmap.Get());
  POINT position{screen_.x, screen_.y};
  SIZE size{width, height};
  POINT source{0, 0};
  // Constant alpha 255 leaves the transparency to each pixel's own alpha. The system expects the
  // colour channels to be premultiplied by it, a rule that PaintCaptureFrame's output has to meet.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Sets position, size and picture in one call. A failure is only logged, so that the cleanup
  // below still runs; the bitmap is deselected there before its owner deletes it on return.
  if (!::UpdateLayeredWindow(hwnd, screenDc, &position, &size, memory, &source, 0, &blend, ULW_ALPHA)) {
    TLOG(kLogError, "UpdateLayeredWindow of a capture frame failed: %lu", ::GetLastError());
  }
  ::SelectObject(memory, previous);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screenDc);
}

LRESULT DisplayWindow::CaptureIndicatorWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      ::SetWindowPos(window, nullptr, screen_.x, screen_.y, screen_.width, screen_.height, SWP_NOZORDER | SWP_NOACTIVATE);
      Paint();
      return 0;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_NCDESTROY:
      // Posted, not sent: this object's WindowProc is still running, so it must not be freed
      // before the call returns. WM_NCDESTROY is the last message a window receives, and wParam
      // tells the owner which frame has gone.
      if (owner_ != nullptr) ::PostMessageW(owner_, kDeleteFrameMessage, reinterpret_cast<WPARAM>(this), 0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
