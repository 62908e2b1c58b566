// What the screen decoders hand to the viewer window: a picture of the streamed screen and
// the rectangles of it that the last frame changed.
#pragma once

#include <cstdint>

namespace torvix {

// The largest screen side a decoder accepts from an announcement; larger screens are refused
// before anything is allocated (two pictures and the frame buffer of a 8192 x 8192 screen
// already take 800 MB).
constexpr int kMaxDecodedScreenSide = 8192;

enum class ChangeKind : uint8_t { kNewTile = 0, kMovedBlock = 1, kCachedTile = 2 };

struct ChangedRect {
  ChangeKind kind;
  int32_t x0, y0, x1, y1;  // right and bottom exclusive

  bool operator==(const ChangedRect&) const = default;
};

}  // namespace torvix
