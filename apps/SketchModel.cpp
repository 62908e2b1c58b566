/*
 * Turns pointer positions on the drawn picture into fading sketches and strokes for the device.
 * SetPicture supplies the rectangle and stream size that Press, Move and Release work with; a drag
 * runs from start_ to current_, and finished pieces pass through Add, which stores an item and
 * converts its ends with ToStreamPixels. Expire then drops stored items by age.
 */
#include "apps/SketchModel.h"

#include <algorithm>
#include <cmath>

namespace torvix {

float SketchOpacity(uint64_t ageNs) {
  // Capped at 1000000 ms before the signed cast, so 2000 - ageMs stays in range for the largest
  // age; 1500 ms gives 500 / 1000 = 0.5.
  const int64_t ageMs = static_cast<int64_t>(std::min<uint64_t>(ageNs / 1000000, 1000000));
  return std::clamp(static_cast<float>(2000 - ageMs) / 1000.0f, 0.0f, 1.0f);
}

std::optional<int32_t> ToStreamPixels(float normalised, float streamSide) {
  const float pixels = normalised * streamSide;
  if (!std::isfinite(pixels)) return std::nullopt;
  // 2^31 is the first float beyond the range; everything below it truncates safely.
  if (pixels >= 2147483648.0f) return INT32_MAX;
  if (pixels <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(pixels);
}

void SketchModel::SetTool(SketchTool tool) {
  tool_ = tool;
  dragging_ = false;
}

void SketchModel::SetPicture(const PixelRect& drawn, float streamWidth, float streamHeight) {
  drawn_ = drawn;
  streamWidth_ = streamWidth;
  streamHeight_ = streamHeight;
}

// Callers must first check that the rectangle has a positive size, as an empty one would divide by
// zero. With left 100 and right 500, x = 200 gives 0.25 and x = 50 gives -0.125.
SketchModel::Point SketchModel::Normalise(int32_t x, int32_t y) const {
  return {(static_cast<float>(x) - static_cast<float>(drawn_.left)) /
              (static_cast<float>(drawn_.right) - static_cast<float>(drawn_.left)),
          (static_cast<float>(y) - static_cast<float>(drawn_.top)) /
              (static_cast<float>(drawn_.bottom) - static_cast<float>(drawn_.top))};
}

void SketchModel::Press(int32_t x, int32_t y) {
  // Without a drawn picture there is nothing to normalise to.
  if (tool_ == kSketchNone || drawn_.Width() <= 0 || drawn_.Height() <= 0) return;
  dragging_ = true;
  start_ = current_ = Normalise(x, y);
}

std::optional<SketchStroke> SketchModel::Move(int32_t x, int32_t y, uint64_t nowNs) {
  if (!dragging_) return std::nullopt;
  if (drawn_.Width() <= 0 || drawn_.Height() <= 0) {  // the window lost its picture meanwhile
    dragging_ = false;
    return std::nullopt;
  }
  current_ = Normalise(x, y);
  if (tool_ != kSketchLine) return std::nullopt;
  const float dx = (current_.x - start_.x) * streamWidth_;
  const float dy = (current_.y - start_.y) * streamHeight_;
  // Negated so that a NaN distance ends here too. start_ stays put after a short move, so slow
  // movement adds up until it passes the step.
  if (!(std::sqrt(dx * dx + dy * dy) > kFreeLineStepPixels)) return std::nullopt;
  std::optional<SketchStroke> stroke = Add(kSketchLine, start_, current_, nowNs);
  start_ = current_;
  return stroke;
}

std::optional<SketchStroke> SketchModel::Release(int32_t x, int32_t y, uint64_t nowNs) {
  if (!dragging_) return std::nullopt;
  dragging_ = false;
  if (drawn_.Width() <= 0 || drawn_.Height() <= 0) return std::nullopt;
  current_ = Normalise(x, y);
  return Add(tool_, start_, current_, nowNs);
}

std::optional<SketchStroke> SketchModel::Add(int32_t kind, Point from, Point to, uint64_t nowNs) {
  // Stored before the conversion, so the sketch stays in items_ even when a non-finite end drops
  // the stroke.
  items_.push_back({kind, from.x, from.y, to.x, to.y, nowNs});
  const std::optional<int32_t> x1 = ToStreamPixels(from.x, streamWidth_);
  const std::optional<int32_t> y1 = ToStreamPixels(from.y, streamHeight_);
  const std::optional<int32_t> x2 = ToStreamPixels(to.x, streamWidth_);
  const std::optional<int32_t> y2 = ToStreamPixels(to.y, streamHeight_);
  if (!x1 || !y1 || !x2 || !y2) return std::nullopt;
  return SketchStroke{static_cast<uint8_t>(kind), *x1, *y1, *x2, *y2};
}

std::optional<SketchItem> SketchModel::Preview() const {
  if (!dragging_ || (tool_ != kSketchRectangle && tool_ != kSketchEllipse)) return std::nullopt;
  return SketchItem{tool_, start_.x, start_.y, current_.x, current_.y, 0};
}

bool SketchModel::Expire(uint64_t nowNs) {
  // Read before the erase, so the call that removes the last item still returns true.
  const bool any = !items_.empty();
  std::erase_if(items_, [nowNs](const SketchItem& item) {
    // The first test keeps the unsigned difference from wrapping for an item stamped later than
    // nowNs, which would otherwise be erased at once.
    return nowNs > item.createdNs && nowNs - item.createdNs > kSketchLifetimeNs;
  });
  return any;
}

}  // namespace torvix
