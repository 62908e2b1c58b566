#include "platform/win/WinSystemSettings.h"

#include <dwmapi.h>

namespace torvix {

namespace {

// A quiet grey-blue behind the windows instead of the wallpaper.
constexpr COLORREF kSessionDesktopColour = RGB(0x59, 0x54, 0x4A);
// Changes last for this logon only: if the program dies, the next logon has the user's own.
constexpr UINT kNotify = SPIF_SENDCHANGE;

// The composition switch that still works where the documented one is a no-op; it sits at
// this ordinal of dwmapi and may be missing altogether.
void SwitchComposition(UINT on) {
  HMODULE dwm = GetModuleHandleW(L"dwmapi.dll");
  if (dwm == nullptr) dwm = LoadLibraryW(L"dwmapi.dll");
  if (dwm == nullptr) return;
  using EnableComposition = HRESULT(WINAPI*)(UINT);
  auto enable = reinterpret_cast<EnableComposition>(
      reinterpret_cast<void (*)()>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
  if (enable != nullptr) enable(on);
}

void SetAnimation(BOOL on) {
  ANIMATIONINFO animation{};
  animation.cbSize = sizeof(animation);
  animation.iMinAnimate = on;
  SystemParametersInfoW(SPI_SETANIMATION, sizeof(animation), &animation, kNotify);
}

}  // namespace

void WinSystemSettings::Apply() {
  // A second Apply would save the already-switched-off values, and Restore would then
  // leave the user without wallpaper and effects.
  if (active_) return;

  dropShadow_ = FALSE;
  SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &dropShadow_, 0);
  SystemParametersInfoW(SPI_SETDROPSHADOW, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(FALSE)), kNotify);

  wallpaper_[0] = 0;
  if (!SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, wallpaper_, 0)) wallpaper_[0] = 0;
  wallpaper_[MAX_PATH - 1] = 0;
  SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, const_cast<wchar_t*>(L""), kNotify);

  desktopColour_ = GetSysColor(COLOR_DESKTOP);
  const int element = COLOR_DESKTOP;
  const COLORREF colour = kSessionDesktopColour;
  SetSysColors(1, &element, &colour);

  ANIMATIONINFO animation{};
  animation.cbSize = sizeof(animation);
  animation_ = SystemParametersInfoW(SPI_GETANIMATION, sizeof(animation), &animation, 0) ? animation.iMinAnimate : FALSE;
  SetAnimation(FALSE);

  SetThreadExecutionState(ES_CONTINUOUS | ES_AWAYMODE_REQUIRED | ES_SYSTEM_REQUIRED);

  BOOL composition = FALSE;
  compositionWasOn_ = SUCCEEDED(DwmIsCompositionEnabled(&composition)) && composition;
  SwitchComposition(0);

  active_ = true;
}

void WinSystemSettings::Restore() {
  if (!active_) return;  // nothing saved: "restoring" would clear the wallpaper
  SystemParametersInfoW(SPI_SETDROPSHADOW, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(dropShadow_)), kNotify);
  SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, wallpaper_, kNotify);
  const int element = COLOR_DESKTOP;
  SetSysColors(1, &element, &desktopColour_);
  SetAnimation(animation_);
  SetThreadExecutionState(ES_CONTINUOUS);
  if (compositionWasOn_) SwitchComposition(1);
  active_ = false;
}

}  // namespace torvix
