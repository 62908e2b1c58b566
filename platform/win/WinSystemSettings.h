// Desktop effects switched off while a session shows this desktop: drop shadows, the
// wallpaper (replaced by a plain colour), window animations, desktop composition, and the
// machine kept awake. See ISystemSettings.
#pragma once

#include <windows.h>

#include "platform/ISystemSettings.h"

namespace torvix {

class WinSystemSettings final : public ISystemSettings {
 public:
  void Apply() override;
  void Restore() override;
  bool IsActive() const override { return active_; }

 private:
  bool active_ = false;
  BOOL dropShadow_ = FALSE;
  wchar_t wallpaper_[MAX_PATH] = {};
  BOOL animation_ = FALSE;
  COLORREF desktopColour_ = 0;
  bool compositionWasOn_ = false;
};

}  // namespace torvix
