// Key and text injection through the system's input functions. See IKeyboardIntegrator.
#pragma once

#include "platform/IKeyboardIntegrator.h"

namespace torvix {

class WinKeyboardIntegrator final : public IKeyboardIntegrator {
 public:
  void Init() override {}
  void SendKey(bool down, uint32_t virtualKey, bool extended) override;
  void TypeText(bool down, const char16_t* text, size_t maxUnits, uint32_t flags) override;
  uint64_t GetLayout() override;
};

}  // namespace torvix
