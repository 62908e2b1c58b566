/*
 * Sizes a stream window, centres the picture in it and maps client points back to stream
 * coordinates. MapToStream undoes the drawing, so the rectangle and scale it gets must come from
 * the same placement. The scale 0 of an empty placement makes the mapping return nothing.
 */
#include "ui/StreamGeometry.h"

#include <algorithm>
#include <cmath>

namespace torvix {

std::optional<ClientSize> FitStreamToWorkArea(int32_t streamWidth, int32_t streamHeight, int32_t workWidth,
                                              int32_t workHeight) {
  if (streamWidth <= 0 || streamHeight <= 0 || workWidth <= 0 || workHeight <= 0) return std::nullopt;
  const float maxWidth = kStreamWindowWorkShare * static_cast<float>(workWidth);
  const float maxHeight = kStreamWindowWorkShare * static_cast<float>(workHeight);
  const float bw = static_cast<float>(streamWidth);
  const float bh = static_cast<float>(streamHeight);
  // Never above the stream's own size: a small stream keeps its pixels 1:1.
  const float scale = std::min({maxWidth / bw, maxHeight / bh, 1.0f});
  // A 2000 x 1000 stream in a 1000 x 1000 work area scales by 0.46 to 920 x 460. Rounding keeps a
  // small float error from costing a pixel.
  return ClientSize{static_cast<int32_t>(std::roundf(bw * scale)), static_cast<int32_t>(std::roundf(bh * scale))};
}

PicturePlacement PlacePicture(const PixelRect& client, int32_t pictureWidth, int32_t pictureHeight) {
  const int32_t cw = client.Width();
  const int32_t ch = client.Height();
  if (pictureWidth <= 0 || pictureHeight <= 0 || cw <= 0 || ch <= 0) return {};
  const float bw = static_cast<float>(pictureWidth);
  const float bh = static_cast<float>(pictureHeight);
  // For a 1600 x 900 picture in an 800 x 600 client, width allows 0.5 and height about 0.667, so
  // it is drawn 800 x 450 from top 75.
  const float scale = std::min(static_cast<float>(ch) / bh, static_cast<float>(cw) / bw);
  PicturePlacement p;
  p.scale = scale;
  p.left = static_cast<float>(cw) / 2 - bw * scale / 2 + static_cast<float>(client.left);
  p.top = static_cast<float>(ch) / 2 - bh * scale / 2 + static_cast<float>(client.top);
  p.right = p.left + bw * scale;
  p.bottom = p.top + bh * scale;
  return p;
}

std::optional<StreamPoint> MapToStream(const DrawnPicture& picture, int32_t x, int32_t y, int32_t originX,
                                       int32_t originY) {
  // The negated comparison rejects NaN as well as zero and negative scales.
  if (!(picture.scale > 0) || !std::isfinite(picture.scale)) return std::nullopt;
  const float inverse = 1.0f / picture.scale;
  const float fx = static_cast<float>(x - picture.rect.left) * inverse;
  const float fy = static_cast<float>(y - picture.rect.top) * inverse;
  // Converting a float outside the int32 range is undefined; such a point maps nowhere.
  constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
  if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > kLimit || std::fabs(fy) > kLimit) return std::nullopt;
  // Adding the origin in 64 bits avoids int32_t overflow before the range check. At scale 0.5, a
  // point 100 pixels right of the picture's left edge with originX 1920 maps to 200 + 1920 = 2120.
  const int64_t sx = static_cast<int64_t>(static_cast<int32_t>(fx)) + originX;
  const int64_t sy = static_cast<int64_t>(static_cast<int32_t>(fy)) + originY;
  if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) return std::nullopt;
  return StreamPoint{static_cast<int32_t>(sx), static_cast<int32_t>(sy)};
}

}  // namespace torvix
