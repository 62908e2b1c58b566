// The list of the machine's screens, as the viewer chooses from it.
//
// Contract: EnumerateScreens refreshes the list; GetScreens returns a copy of the last one.
// One object per user thread: the host session has its own, each GDI capturer makes another.
#pragma once

#include <vector>

#include "core/ScreenInfo.h"

namespace torvix {

class IScreenIntegrator {
 public:
  virtual ~IScreenIntegrator() = default;
  // Every output of every graphics adapter, adapters in order, outputs in order.
  // `unused` is kept for callers that pass a screen number; it selects nothing.
  virtual void EnumerateScreens(int unused) = 0;
  virtual std::vector<ScreenInfo> GetScreens() const = 0;
};

}  // namespace torvix
