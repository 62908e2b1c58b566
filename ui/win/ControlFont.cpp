#include "ui/win/ControlFont.h"

#include <commctrl.h>

#include <unordered_map>

#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/StandardControls.h"
#include "ui/win/Toolkit.h"
#include "ui/win/Window.h"

namespace torvix {
namespace {

// The fonts the toolkit made, by control, kept on the thread that owns the controls (window
// properties would cost a call to the window server on every look-up under Wine).
std::unordered_map<HWND, HFONT>& OwnFonts() {
  thread_local std::unordered_map<HWND, HFONT> fonts;
  return fonts;
}

constexpr UINT_PTR kOwnFontSubclassId = 0x546F4656;

LRESULT CALLBACK OwnFontSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, &OwnFontSubclassProc, kOwnFontSubclassId);
    const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
    ReleaseControlFont(window);
    return result;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

// Controls whose class procedure is the toolkit's call ReleaseControlFont themselves when
// they go; only the others need the subclass that does it for them.
bool ReleasesItsOwnFont(HWND control) {
  const auto proc = reinterpret_cast<WNDPROC>(::GetClassLongPtrW(control, GCLP_WNDPROC));
  return proc == &IWindow::StaticWindowProc || proc == &SubclassedButtonProc || proc == &SubclassedEditProc ||
         IsOwnButtonProcedure(proc);
}

}  // namespace

HFONT ToolkitFontOf(HWND control) {
  const auto& fonts = OwnFonts();
  const auto found = fonts.find(control);
  return found != fonts.end() ? found->second : nullptr;
}

void ReleaseControlFont(HWND control) {
  auto& fonts = OwnFonts();
  const auto found = fonts.find(control);
  if (found == fonts.end()) return;
  const HFONT font = found->second;
  fonts.erase(found);
  ::DeleteObject(font);
}

bool SetControlFont(HWND control, const LOGFONTW& font) {
  HFONT made = ::CreateFontIndirectW(&font);
  if (made == nullptr) return false;
  HFONT previous = ToolkitFontOf(control);
  if (previous == nullptr && !ReleasesItsOwnFont(control) &&
      !::SetWindowSubclass(control, &OwnFontSubclassProc, kOwnFontSubclassId, 0)) {
    ::DeleteObject(made);
    return false;
  }
  OwnFonts()[control] = made;
  // The new font is in place before the old one goes, so the control never paints with a
  // deleted object.
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
  if (previous != nullptr) ::DeleteObject(previous);
  return true;
}

bool IconTitleFont(uint32_t dpi, LOGFONTW& font) {
  const DpiFunctions& f = SystemDpiFunctions();
  if (f.systemParametersInfoForDpi != nullptr) {
    return f.systemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0, dpi) != FALSE;
  }
  return ::SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0) != FALSE;
}

bool MessageFont(uint32_t dpi, LOGFONTW& font) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  const DpiFunctions& f = SystemDpiFunctions();
  if (f.systemParametersInfoForDpi != nullptr &&
      f.systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    font = metrics.lfMessageFont;
    return true;
  }
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return IconTitleFont(dpi, font);
  font = metrics.lfMessageFont;
  const UINT systemDpi = GetWindowDpi(nullptr);
  if (systemDpi != 0 && systemDpi != dpi) {
    font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
  }
  return true;
}

void GiveControlFontIfNone(HWND control, uint32_t dpi) {
  if (::SendMessageW(control, WM_GETFONT, 0, 0) != 0 || ToolkitFontOf(control) != nullptr) return;
  LOGFONTW font{};
  if (IconTitleFont(dpi, font)) SetControlFont(control, font);
}

void BringControlFontToDpi(HWND control, uint32_t oldDpi, uint32_t newDpi) {
  auto* current = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  // A window that keeps no font (it ignores WM_SETFONT) still holds the one made for it.
  if (current == nullptr) current = ToolkitFontOf(control);
  LOGFONTW font{};
  if (current == nullptr) {
    if (IconTitleFont(newDpi, font)) SetControlFont(control, font);
    return;
  }
  if (oldDpi == 0) return;  // the creator's font, already made for this dpi
  if (::GetObjectW(current, sizeof font, &font) != static_cast<int>(sizeof font)) return;
  font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(newDpi), static_cast<int>(oldDpi));
  SetControlFont(control, font);
}

}  // namespace torvix
