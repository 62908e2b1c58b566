/*
 * Answers dpi questions through a replaceable source, falling back on the system's own functions
 * and then on a device context.
 */
#include "ui/win/Dpi.h"

#include "ui/win/Toolkit.h"

namespace torvix {
namespace {
DpiSource g_source = nullptr;
}  // namespace

UINT SystemWindowDpi(HWND window) {
  const DpiFunctions& f = SystemDpiFunctions();
  if (window != nullptr && f.getDpiForWindow != nullptr) return f.getDpiForWindow(window);
  if (window == nullptr && f.getDpiForSystem != nullptr) return f.getDpiForSystem();
  // A window also comes here when GetDpiForWindow is missing, even if GetDpiForSystem exists. For
  // a null window GetDC gives the screen's context.
  HDC dc = ::GetDC(window);
  if (dc == nullptr) return 96;
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
  ::ReleaseDC(window, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT GetWindowDpi(HWND window) { return g_source != nullptr ? g_source(window) : SystemWindowDpi(window); }

void SetDpiSource(DpiSource source) { g_source = source; }

void MoveToSuggestedRect(HWND window, LPARAM suggested) {
  const RECT* r = reinterpret_cast<const RECT*>(suggested);
  if (r == nullptr) return;
  ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace torvix
