// What the supporter draws over the device's camera picture, kept free of windows so that it
// can be checked on its own: the chosen tool, the drag in progress, the sketches that fade out
// over two seconds, and the strokes that go to the device.
//
// Positions come in as client pixels of the picture's window and are kept normalised to the
// picture as it was last drawn (0 = its left or top edge, 1 = its right or bottom edge, values
// outside kept), in single precision. A stroke for the device is in stream pixels: the
// normalised value times the stream's width or height, truncated toward zero; a value that is
// not finite drops the stroke, the rest are clamped to the 32-bit range first.
//
// Rules: no drag starts while no picture has been drawn (an empty drawn rectangle); changing
// or deselecting the tool ends the drag; a free line adds a segment and a stroke whenever the
// pointer is more than 2 stream pixels away from the segment's start, and the last piece on
// release; a rectangle or an ellipse adds one item and one stroke on release and is previewed
// while the button is down. A sketch is drawn at full opacity for its first second, then
// fades, and is removed once older than 2.001 s.
//
// Not thread-safe: the window keeps it under its render mutex (the UI thread drags, the render
// thread draws and removes what has faded).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/PixelRect.h"

namespace torvix {

enum SketchTool : int32_t { kSketchLine = 0, kSketchRectangle = 1, kSketchEllipse = 2, kSketchNone = 5 };

struct SketchItem {
  int32_t kind = kSketchLine;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // normalised
  uint64_t createdNs = 0;                // steady clock
};

// One stroke for the device, in stream pixels.
struct SketchStroke {
  uint8_t kind = 0;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  friend bool operator==(const SketchStroke&, const SketchStroke&) = default;
};

inline constexpr uint64_t kSketchLifetimeNs = 2001000000;
inline constexpr float kFreeLineStepPixels = 2.0f;

// Opacity of a sketch `ageNs` old: full for the first second, nothing from two seconds on,
// by whole milliseconds.
float SketchOpacity(uint64_t ageNs);

// A normalised value in stream pixels; none when it is not finite.
std::optional<int32_t> ToStreamPixels(float normalised, float streamSide);

class SketchModel {
 public:
  SketchTool Tool() const { return tool_; }
  // Selecting or deselecting a tool ends a drag in progress.
  void SetTool(SketchTool tool);

  // Where the picture was drawn last (client pixels) and the stream's size in pixels.
  void SetPicture(const PixelRect& drawn, float streamWidth, float streamHeight);
  const PixelRect& Drawn() const { return drawn_; }

  // The pointer in client pixels at `nowNs`; each returns the stroke for the device, if one
  // was finished.
  void Press(int32_t x, int32_t y);
  std::optional<SketchStroke> Move(int32_t x, int32_t y, uint64_t nowNs);
  std::optional<SketchStroke> Release(int32_t x, int32_t y, uint64_t nowNs);

  bool Dragging() const { return dragging_; }
  // The rectangle or ellipse being dragged, normalised; none for a free line or no drag.
  std::optional<SketchItem> Preview() const;

  // Removes what is older than the lifetime at `nowNs`; true when anything was there before.
  bool Expire(uint64_t nowNs);
  const std::vector<SketchItem>& Items() const { return items_; }

 private:
  struct Point {
    float x = 0, y = 0;
  };
  Point Normalise(int32_t x, int32_t y) const;
  std::optional<SketchStroke> Add(int32_t kind, Point from, Point to, uint64_t nowNs);

  SketchTool tool_ = kSketchNone;
  PixelRect drawn_;
  float streamWidth_ = 0;
  float streamHeight_ = 0;
  bool dragging_ = false;
  Point start_;
  Point current_;
  std::vector<SketchItem> items_;
};

}  // namespace torvix
