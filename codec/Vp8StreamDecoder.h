// The screen decoder of a stream in VP8 mode. A host asked for that mode sends no frames, so
// this decoder decodes nothing: it holds a picture of the screen's size (all zero) and an
// empty list of changed rectangles, which the viewer session reports on each last slice.
//
// Contract: built and used by the viewer session's packet thread only; owns its buffers.
#pragma once

#include "codec/DecodedFrame.h"
#include "codec/Vp8DecoderContext.h"

#include <cstdint>
#include <vector>

namespace torvix {

class Vp8StreamDecoder {
 public:
  // A size outside 1..kMaxDecodedScreenSide leaves the picture empty.
  Vp8StreamDecoder(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const uint32_t* Picture() const { return picture_.data(); }
  const std::vector<ChangedRect>& ChangedRects() const { return changed_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> picture_;
  std::vector<ChangedRect> changed_;
  Vp8DecoderContext context_;
};

}  // namespace torvix
