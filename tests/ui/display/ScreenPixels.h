// What is on the screen: rectangles read with GetDC(NULL) + BitBlt, kept as PNG files in the
// run's screenshot folder ($TORVIX_RUN_DIR/screenshots) for people to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/LayoutRule.h"

namespace torvix::test {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::string ToString(const Rgb& c);  // "RRGGBB"
// Largest difference of the three channels.
int Distance(const Rgb& a, const Rgb& b);

class ScreenShot {
 public:
  // The screen rectangle (left, top, right, bottom).
  static ScreenShot Take(const PixelRect& area);

  int32_t Width() const { return area_.Width(); }
  int32_t Height() const { return area_.Height(); }
  // A pixel by screen coordinates.
  Rgb At(int32_t x, int32_t y) const;
  bool Contains(int32_t x, int32_t y) const;
  // Saves the picture as "NAME-<dpi>dpi.png" in the run's screenshot folder (nothing when
  // the tests run outside the harness); returns the path written or empty.
  std::string Keep(const std::string& name, uint32_t dpi) const;

 private:
  PixelRect area_;
  std::vector<uint32_t> pixels_;  // 0x00RRGGBB, top-down
};

// Pixels of a screen rectangle that differ from `background` by more than `tolerance`.
int CountDiffering(const ScreenShot& shot, const PixelRect& r, const Rgb& background, int tolerance);
// Bounding box of such pixels (empty rectangle when none).
PixelRect DifferingBox(const ScreenShot& shot, const PixelRect& r, const Rgb& background, int tolerance);

}  // namespace torvix::test
