// The foreground window's position, which the encoder uses to predict moved content.
//
// Contract: one thread (the host session's stream thread).
#pragma once

#include <cstdint>

namespace torvix {

struct ForegroundWindowRecord {
  uint8_t flag = 0;     // given by the caller of TrackForegroundWindow
  uint64_t window = 0;  // the window handle, widened to 64 bits
  int32_t left = 0;     // top-left corner of the window rectangle, screen pixels
  int32_t top = 0;
};

class IWindowIntegrator {
 public:
  virtual ~IWindowIntegrator() = default;
  // Records the flag, the foreground window and its position; false when the window's
  // rectangle could not be read.
  virtual bool TrackForegroundWindow(uint8_t flag) = 0;
  virtual ForegroundWindowRecord GetTracked() const = 0;
};

}  // namespace torvix
