// Unicode clipboard text. See IClipboardIntegrator.
#pragma once

#include <windows.h>

#include "platform/IClipboardIntegrator.h"

namespace torvix {

class WinClipboardIntegrator final : public IClipboardIntegrator {
 public:
  // The window that owns what SetText puts on the clipboard. Windows keeps no data put
  // while the clipboard has no owner (EmptyClipboard on a clipboard opened without a window
  // leaves it ownerless), so every SetText needs one; its thread must pump messages, since
  // other programs send the owner WM_DESTROYCLIPBOARD. Set before the integrator is shared.
  void SetOwner(HWND owner) { owner_ = owner; }

  bool HasText() override;
  std::string GetText(size_t maxBytes) override;
  std::optional<std::string> ReadText(size_t maxBytes) override;
  bool SetText(const char* utf8, size_t length) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace torvix
