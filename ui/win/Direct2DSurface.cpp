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

}  // namespace torvix
