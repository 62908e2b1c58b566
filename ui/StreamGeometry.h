// The arithmetic of a window that shows a partner's stream (the viewer and the device
// viewer): the window size that fits a stream into a work area, where the picture lands in
// the client area, and how a client point maps back to the partner's screen.
//
// Pure functions on untrusted sizes, all in single precision as the windows have always
// computed them; any thread. Sizes of zero (no stream yet, a window of no client area) give
// no answer instead of a division by zero.
#pragma once

#include <cstdint>
#include <optional>

#include "core/PixelRect.h"

namespace torvix {

// The share of the work area a fitted window may take on each axis.
inline constexpr float kStreamWindowWorkShare = 0.92f;

struct ClientSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const ClientSize&, const ClientSize&) = default;
};

// The client size that shows a stream of `streamWidth` x `streamHeight` within 0.92 of a work
// area of `workWidth` x `workHeight`: scaled down to fit, never enlarged above the stream's
// own size, each side rounded. None for an empty stream or work area.
std::optional<ClientSize> FitStreamToWorkArea(int32_t streamWidth, int32_t streamHeight, int32_t workWidth,
                                              int32_t workHeight);

// Where a picture of `pictureWidth` x `pictureHeight` is drawn in a client rectangle: as large
// as fits (also enlarged), centred.
struct PicturePlacement {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float scale = 0;  // 0: nothing is drawn
  // The rectangle truncated to whole pixels, as the pointer mapping reads it.
  PixelRect Pixels() const {
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
            static_cast<int32_t>(bottom)};
  }
};
PicturePlacement PlacePicture(const PixelRect& client, int32_t pictureWidth, int32_t pictureHeight);

// The drawn picture as the pointer mapping keeps it: the truncated rectangle and the scale.
struct DrawnPicture {
  PixelRect rect;
  float scale = 0;
  bool Contains(int32_t x, int32_t y) const {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
  }
};

struct StreamPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const StreamPoint&, const StreamPoint&) = default;
};

// A client point on the partner's screen, whose origin on the partner's desktop is
// (originX, originY): trunc((x - left) * (1 / scale)) + originX, in single precision,
// truncated toward zero. Points outside the picture map outside the screen. None while no
// picture is drawn (scale 0) or when the result does not fit 32 bits.
std::optional<StreamPoint> MapToStream(const DrawnPicture& picture, int32_t x, int32_t y, int32_t originX,
                                       int32_t originY);

}  // namespace torvix
