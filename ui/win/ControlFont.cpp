#include "ui/win/ControlFont.h"

#include <commctrl.h>

#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr wchar_t kOwnFontProperty[] = L"TorvixOwnFont";
constexpr UINT_PTR kOwnFontSubclassId = 0x546F4656;  // frees the control's own font with it

LRESULT CALLBACK OwnFontSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    auto* font = static_cast<HFONT>(::RemovePropW(window, kOwnFontProperty));
    ::RemoveWindowSubclass(window, &OwnFontSubclassProc, kOwnFontSubclassId);
    const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
    if (font != nullptr) ::DeleteObject(font);
    return result;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

HFONT ToolkitFontOf(HWND control) { return static_cast<HFONT>(::GetPropW(control, kOwnFontProperty)); }

bool SetControlFont(HWND control, const LOGFONTW& font) {
  HFONT made = ::CreateFontIndirectW(&font);
  if (made == nullptr) return false;
  HFONT previous = ToolkitFontOf(control);
  if (previous == nullptr && !::SetWindowSubclass(control, &OwnFontSubclassProc, kOwnFontSubclassId, 0)) {
    ::DeleteObject(made);
    return false;
  }
  if (!::SetPropW(control, kOwnFontProperty, made)) {
    ::DeleteObject(made);
    return false;
  }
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
