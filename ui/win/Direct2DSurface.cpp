/*
 * Picks the window a Direct2D target binds to, and keeps the UI thread and a render thread from
 * blocking each other or painting over one another.
 */
#include "ui/win/Direct2DSurface.h"

namespace torvix {

bool RunningOnWine() {
  static const bool wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

HWND Direct2DSurfaceWindow(HWND fillingChild) {
  if (!RunningOnWine()) return fillingChild;
  HWND top = ::GetAncestor(fillingChild, GA_ROOT);
  return top != nullptr ? top : fillingChild;
}

void WaitServingSentMessages(HANDLE event) {
  // PeekMessage delivers the waiting sent messages and leaves posted ones queued. The loop ends
  // when the event is set or the wait fails.
  while (::MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool LeavePaintingToRenderer(HWND window, UINT message, std::atomic<bool>& dirty, LRESULT& result) {
  switch (message) {
    case WM_ERASEBKGND: result = 1; return true;
    case WM_PAINT:
      ::ValidateRect(window, nullptr);
      dirty = true;
      result = 0;
      return true;
    default: return false;
  }
}

}  // namespace torvix
