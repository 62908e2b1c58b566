// The machine's screens, listed through DXGI: every output of every adapter, with the
// position and size of its current display mode. See IScreenIntegrator.
#pragma once

#include <vector>

#include "platform/IScreenIntegrator.h"

namespace torvix {

class WinScreenIntegrator final : public IScreenIntegrator {
 public:
  void EnumerateScreens(int unused) override;
  std::vector<ScreenInfo> GetScreens() const override { return screens_; }

 private:
  std::vector<ScreenInfo> screens_;
};

}  // namespace torvix
