/*
 * Wraps native windows in toolkit objects: an edit whose messages pass through its object first,
 * an overlay that shows another window darkened, and a box that shows a scaled bitmap. The edit
 * handles a few keys and hands the rest to the procedure saved at creation, so its object has to
 * be bound before the procedures are swapped. The box keeps its scaled picture between paints, and
 * WM_PAINT and WM_PRINTCLIENT share it; a new bitmap or another client size makes it render again.
 */
#include "ui/win/Controls.h"

#include "ui/PictureGeometry.h"
#include "ui/win/Drawing.h"
#include "ui/win/Toolkit.h"

namespace torvix {

// Puts the edit's own procedure back, so that a window outliving this object no longer calls into
// it. The window may never have been made, or may be gone already, hence the tests.
ActionEditControl::~ActionEditControl() {
  if (hwnd != nullptr && ::IsWindow(hwnd) && previousProc != nullptr) {
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProc));
  }
}

bool ActionEditControl::Create(HWND parent) {
  // An edit's WM_NCCREATE goes to the edit procedure, never to StaticWindowProc: the object
  // is bound once the window exists.
  HWND edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", extraStyle | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), ToolkitInstance(), this);
  if (edit == nullptr) return false;
  IWindow::Bind(edit, this);
  // From here on messages reach WindowProc, which needs `previousProc` for whatever it does not
  // handle itself.
  previousProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IWindow::StaticWindowProc)));
  return true;
}

LRESULT ActionEditControl::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The edit's own answer is kept and extended. `lParam` is null when the question is about no
    // particular key; for Enter the added flag stops a dialog manager from taking the key as a
    // press of the default button, so that it arrives at WM_KEYDOWN below.
    case WM_GETDLGCODE: {
      LRESULT code = ::CallWindowProcW(previousProc, window, message, wParam, lParam);
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) && msg->wParam == VK_RETURN) {
        code |= DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {
        ::SendMessageW(::GetParent(window), WM_KEYDOWN, VK_TAB, lParam);
        return 0;
      }
      if (wParam == VK_RETURN) {
        if (onEnter) {
          const auto callback = onEnter;  // the owner may replace it (or this object) meanwhile
          callback(window);
        }
        // No member is read after the callback, since the object may be gone by now.
        return 0;
      }
      break;
    default: break;
  }
  return ::CallWindowProcW(previousProc, window, message, wParam, lParam);
}

bool BlackOverlay::Create(HWND parent) { return CreateToolkitChild(*this, parent, 0) != nullptr; }

LRESULT BlackOverlay::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      RECT client{};
      ::GetClientRect(window, &client);
      HDC memory = ::CreateCompatibleDC(dc);
      HBITMAP picture = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
      if (memory != nullptr && picture != nullptr) {
        HGDIOBJ old = ::SelectObject(memory, picture);
        // The covered window draws itself into the memory bitmap. Copying from the screen instead
        // would pick up the overlay lying on top of it.
        if (covered != nullptr) ::PrintWindow(covered, memory, PW_CLIENTONLY);
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        // The constant alpha applies to the whole picture and the bitmap's own alpha is ignored.
        // Over black, a channel of 255 comes out as 255 * 128 / 255 = 128.
        const BLENDFUNCTION half{AC_SRC_OVER, 0, 128, 0};
        ::GdiAlphaBlend(dc, 0, 0, client.right, client.bottom, memory, 0, 0, client.right, client.bottom, half);
        ::SelectObject(memory, old);
      } else {
        ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
      }
      // The bitmap was selected out of the memory context above; GDI does not delete one that is
      // still selected.
      if (picture != nullptr) ::DeleteObject(picture);
      if (memory != nullptr) ::DeleteDC(memory);
      ::EndPaint(window, &ps);
      return 1;
    }
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_CREATE:
    case WM_DESTROY: return 0;
    case WM_DPICHANGED: {
      const RECT* r = reinterpret_cast<const RECT*>(lParam);
      if (r != nullptr) {
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Stores the handle without copying the pixels. The cached picture is dropped even for the same
// handle, which is how changed pixels get shown.
void PictureBox::SetBitmap(HBITMAP bitmap) {
  bitmap_ = bitmap;
  rendered_.Reset();
  if (hwnd != nullptr) ::InvalidateRect(hwnd, nullptr, FALSE);
}

void PictureBox::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  // Scaling the picture is most of a paint: it is done once per size.
  if (!rendered_ || renderedSize_.cx != client.right || renderedSize_.cy != client.bottom) {
    rendered_.Reset(::CreateCompatibleBitmap(dc, client.right, client.bottom));
    renderedSize_ = SIZE{client.right, client.bottom};
    UniqueMemoryDc memory(::CreateCompatibleDC(dc));
    if (!rendered_ || !memory) {
      // Without a bitmap or memory context the picture is drawn straight to the target. The cache
      // is emptied so that the next paint tries again instead of copying a bitmap nobody drew
      // into.
      rendered_.Reset();
      Render(dc, client);
      return;
    }
    HGDIOBJ old = ::SelectObject(memory.Get(), rendered_.Get());
    Render(memory.Get(), client);
    ::SelectObject(memory.Get(), old);
  }
  UniqueMemoryDc memory(::CreateCompatibleDC(dc));
  HGDIOBJ old = ::SelectObject(memory.Get(), rendered_.Get());
  ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.Get(), 0, 0, SRCCOPY);
  ::SelectObject(memory.Get(), old);
}

void PictureBox::Render(HDC dc, const RECT& client) const {
  ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  std::unique_ptr<Gdiplus::Bitmap> picture = DrawableBitmap(bitmap_);
  if (picture == nullptr) return;
  auto graphics = ControlGraphics(dc);
  const FittedPicture fit = FitPicture(picture->GetWidth(), picture->GetHeight(), client.right, client.bottom);
  // The clip follows the fitted picture, not the box, so the corners are rounded also where the
  // window colour shows beside it.
  if (rounded != 0) {
    Gdiplus::GraphicsPath path;
    AddRoundedRectPath(path, static_cast<int>(fit.x), static_cast<int>(fit.y), static_cast<int>(fit.width),
                       static_cast<int>(fit.height), kAllCorners);
    Gdiplus::Region clip(&path);
    graphics->SetClip(&clip);
  }
  graphics->DrawImage(picture.get(), Gdiplus::RectF(fit.x, fit.y, fit.width, fit.height));
}

LRESULT PictureBox::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      if (dc != nullptr) Paint(dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wParam)); return 0;  // what an overlay shows of it
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

}  // namespace torvix
