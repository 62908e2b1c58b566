/*
 * Shows one message with the logo and a button in a top-level window and ends the thread's message
 * loop when that window goes. Create makes the window, then its controls, then lays them out for
 * the window's DPI, and only then centres and shows it. The button, the dialog keys and the close
 * box all lead to WM_CLOSE, which destroys the window, and WM_DESTROY posts the quit message.
 */
#include "apps/win/InfoDialogWindow.h"

#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr int kLogoImageId = 105;
// Without a sizing frame or maximize box the user cannot resize the window.
constexpr DWORD kDialogStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

}  // namespace

// DestroyWindow sends its messages before it returns, so it has to run here, while the layout and
// the other members still exist.
InfoDialogWindow::~InfoDialogWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool InfoDialogWindow::Create(HWND parent) {
  // The size has to be given before there is a window to ask for its DPI, so the system's DPI is
  // used for it.
  const UINT dpi = SystemWindowDpi(nullptr);
  if (::CreateWindowExW(0, kWindowClassName, L"Torvix v3.1", kDialogStyle, 300, 300,
                        UnitsToPixels(kInfoDialogWidth, dpi), UnitsToPixels(kInfoDialogHeight, dpi), parent, nullptr,
                        ToolkitInstance(), this) == nullptr) {
    return false;
  }
  CreateControls();
  // The controls were created with no size; the layout gives them theirs before the window is
  // shown.
  layout_.SetDpi(GetWindowDpi(hwnd));
  CenterOnMonitor(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  if (picture_.hwnd != nullptr) ::InvalidateRect(picture_.hwnd, nullptr, TRUE);
  // Space, as a user expects of a message box, answers the button at once.
  ::SetFocus(okay_);
  return true;
}

// A control that cannot be created is left out of the layout, and the dialog opens without it.
void InfoDialogWindow::CreateControls() {
  const auto container = [this](int32_t offset) { return ContainerAnchor(hwnd, offset); };
  if (picture_.Create(hwnd)) {
    logo_ = LoadBitmapFromResource(kLogoImageId);  // none: the box shows only its background
    picture_.SetBitmap(logo_.Get());
    layout_.AddRule(RuleFor(picture_.hwnd)
                        .Top(container(8))
                        .Left(container(8))
                        .Right(container(8))
                        .Size(177, 110)
                        .Stretch(true, true));
  }
  HWND text = ::CreateWindowExW(0, L"Static", Utf8ToWideString(message_).c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                hwnd, nullptr, ToolkitInstance(), nullptr);
  if (text != nullptr) {
    LayoutRule rule = RuleFor(text).Left(container(8)).Right(container(8)).Size(300, 60).Stretch(true, true);
    // Without the picture the text keeps its place: the picture's top of 8, its height of 110 and
    // the gap of 8 make 126.
    rule.Top(picture_.hwnd != nullptr ? SiblingAnchor(picture_.hwnd, 8) : container(126));
    layout_.AddRule(rule);
  }
  okay_ = ::CreateWindowExW(0, kButtonClassName, L"Okay", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHLIKE, 0, 0, 0, 0,
                            hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kInfoDialogOkay)), ToolkitInstance(),
                            nullptr);
  if (okay_ != nullptr) layout_.AddRule(RuleFor(okay_).Right(container(8)).Bottom(container(8)).Size(80, 28));
}

LRESULT InfoDialogWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      return 0;
    case WM_SIZE:
      layout_.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DPICHANGED: {
      ::InvalidateRect(window, nullptr, TRUE);
      // The window takes its new size first, so that the layout then works out the new DPI within
      // the final client area.
      MoveToSuggestedRect(window, lParam);
      layout_.SetDpi(LOWORD(wParam));
      return 0;
    }
    case WM_COMMAND:
      // IDOK and IDCANCEL are what the dialog keys Enter and Escape send.
      if (LOWORD(wParam) == kInfoDialogOkay || LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix
