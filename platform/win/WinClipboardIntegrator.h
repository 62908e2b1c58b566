// Unicode clipboard text. See IClipboardIntegrator.
#pragma once

#include "platform/IClipboardIntegrator.h"

namespace torvix {

class WinClipboardIntegrator final : public IClipboardIntegrator {
 public:
  bool HasText() override;
  std::string GetText(size_t maxBytes) override;
  void SetText(const char* utf8, size_t length) override;
};

}  // namespace torvix
