// A mouse listener that writes down what it hears, for the mouse integrator's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/IMouseIntegrator.h"

namespace torvix::test {

struct Heard {
  char kind;  // 'm' move, 'b' button, 'w' wheel
  int button;
  bool down;
  int32_t x, y, delta;
  bool operator==(const Heard&) const = default;
};

class RecordingMouseListener final : public IMouseListener {
 public:
  void OnMouseMove(int32_t x, int32_t y) override { heard.push_back({'m', 0, false, x, y, 0}); }
  void OnMouseButton(int button, bool down, int32_t x, int32_t y) override {
    heard.push_back({'b', button, down, x, y, 0});
  }
  void OnMouseWheel(int32_t delta) override { heard.push_back({'w', 0, false, 0, 0, delta}); }
  std::vector<Heard> heard;
};

}  // namespace torvix::test
