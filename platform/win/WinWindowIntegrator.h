// The foreground window's position. See IWindowIntegrator.
#pragma once

#include "platform/IWindowIntegrator.h"

namespace torvix {

class WinWindowIntegrator final : public IWindowIntegrator {
 public:
  bool TrackForegroundWindow(uint8_t flag) override;
  ForegroundWindowRecord GetTracked() const override { return tracked_; }

 private:
  ForegroundWindowRecord tracked_;
};

}  // namespace torvix
