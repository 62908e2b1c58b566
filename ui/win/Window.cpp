/*
 * Routes window messages to C++ objects and gives two container windows their layout handling.
 * Creation passes the object to the window, the first non-client message binds the two, and
 * StaticWindowProc then calls the object's WindowProc until the window is destroyed. Panel and
 * SplitView answer size and dpi messages by running their layout and repainting, and pass control
 * notifications up to their parent.
 */
#include "ui/win/Window.h"

#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

IWindow::~IWindow() {
  // The slot is cleared only while it still points to this object, so a window that has since been
  // bound to another object keeps that binding.
  if (hwnd != nullptr && ::IsWindow(hwnd) &&
      reinterpret_cast<IWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)) == this) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
}

void IWindow::Activate() {
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(hwnd);
  ::BringWindowToTop(hwnd);
}

void IWindow::Show(bool show) { ::ShowWindow(hwnd, show ? SW_SHOWNORMAL : SW_HIDE); }

void IWindow::Bind(HWND window, IWindow* object) {
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  // A null object only clears the window's slot; the hwnd of a previously bound object stays as it
  // was.
  if (object != nullptr) object->hwnd = window;
}

LRESULT CALLBACK IWindow::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    // Without a creation parameter the window stays unbound and its messages go to DefWindowProcW.
    if (create != nullptr && create->lpCreateParams != nullptr) {
      Bind(window, static_cast<IWindow*>(create->lpCreateParams));
    }
  }
  auto* object = reinterpret_cast<IWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) {
    // The last message of the window: unbind first, the object may delete itself in it.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // From here on the object's hwnd is null, so a WindowProc handling WM_NCDESTROY must use its
    // window parameter.
    if (object != nullptr && object->hwnd == window) object->hwnd = nullptr;
    const LRESULT result =
        object != nullptr ? object->WindowProc(window, message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
    ReleaseControlFont(window);
    // The result was saved because the object may be gone by now; nothing after its WindowProc may
    // touch it.
    return result;
  }
  if (object == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return object->WindowProc(window, message, wParam, lParam);
}

HWND CreateToolkitChild(IWindow& object, HWND parent, DWORD style, DWORD exStyle) {
  // The address travels as an untyped pointer and is cast back to IWindow*, so it must be passed
  // as exactly that type. The object is already bound when this call returns.
  return ::CreateWindowExW(exStyle, kWindowClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, CW_USEDEFAULT,
                           CW_USEDEFAULT, 100, 100, parent, nullptr, ToolkitInstance(), &object);
}

Panel::Panel() : Panel(std::make_unique<RelativeLayout>()) {}
Panel::Panel(std::unique_ptr<IWindowLayout> ownLayout) : layout(std::move(ownLayout)) {}
Panel::~Panel() = default;

bool Panel::Create(HWND parent) { return CreateToolkitChild(*this, parent, 0) != nullptr; }

void Panel::Relayout() {
  layout->SetDpi(GetWindowDpi(hwnd));
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT Panel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout->owner = window;
      layout->dpiApplied = 0;
      return 0;
    case WM_SIZE:
      // One-shot flag: only the first size message is dropped, later ones run the layout.
      if (skipFirstSize != 0) {
        skipFirstSize = 0;
        return 0;
      }
      layout->SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_DPICHANGED: {
      MoveToSuggestedRect(window, lParam);
      // The new dpi is the low word of wParam, for example 144 at 150 % scaling. The window
      // already has its suggested rectangle when the layout runs.
      layout->SetDpi(LOWORD(wParam));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY: return 0;
    case WM_SETCURSOR:
      if (cursor != nullptr) {
        ::SetCursor(cursor);
        return 0;
      }
      break;
    case WM_COMMAND:
    // The parent's result is returned, so its answer to a notification reaches the control.
    case WM_NOTIFY: return ::SendMessageW(::GetParent(window), message, wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
      // The parameters go on unchanged, so button and move coordinates stay relative to this
      // window, not to the parent.
      if (forwardMouse != 0) ::SendMessageW(::GetParent(window), message, wParam, lParam);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

bool SplitView::Create(HWND parent) { return CreateToolkitChild(*this, parent, 0) != nullptr; }

void SplitView::Relayout() {
  layout.SetDpi(GetWindowDpi(hwnd));
  ::InvalidateRect(hwnd, nullptr, FALSE);
}

size_t SplitView::AddRule(const LayoutRule& rule) { return layout.AddRule(rule); }

LRESULT SplitView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout.owner = window;
      layout.dpiApplied = 0;
      return 0;
    case WM_DESTROY: return 0;
    case WM_SIZE:
      // The layout runs for the size message sent during creation too, which Panel skips.
      layout.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DPICHANGED: {
      MoveToSuggestedRect(window, lParam);
      layout.SetDpi(LOWORD(wParam));
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_COMMAND:
    case WM_NOTIFY: return ::SendMessageW(::GetParent(window), message, wParam, lParam);
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void CenterOnMonitor(HWND window) {
  RECT r{};
  if (!::GetWindowRect(window, &r)) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& work = info.rcWork;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  // With a work area from 0 to 1920 and a width of 800, x is 0 + 960 - 400 = 560. A window wider
  // than the work area starts left of it: a width of 2000 gives -40.
  const int x = work.left + (work.right - work.left) / 2 - width / 2;
  const int y = work.top + (work.bottom - work.top) / 2 - height / 2;
  ::MoveWindow(window, x, y, width, height, TRUE);
}

bool IsEditControl(HWND window) {
  wchar_t name[8] = {};
  // Longer names are cut to seven characters, so "EditControl" yields length 7 and fails the test;
  // a failed call yields 0 and gives false.
  const int length = ::GetClassNameW(window, name, 8);
  return length == 4 && wcscmp(name, L"Edit") == 0;
}

}  // namespace torvix
