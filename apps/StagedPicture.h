// The newest picture of a partner's stream, handed from the thread that decodes it to the
// thread that draws it: the decoding side copies only what a frame changed into a picture of
// its own, and the drawing side uploads only the parts that changed since its last upload.
//
// Threads: Reset and Store on the decoding thread (the viewer's channel reader); Upload and
// UploadWhole on the drawing thread (the render thread). One lock guards the picture and the
// changed parts; the upload runs under it, so a frame that arrives meanwhile waits for the
// copy to end instead of tearing it.
//
// Untrusted sizes: a stream side outside 1 to kMaxDecodedScreenSide gives no picture, and
// changed rectangles are clipped to the picture, so nothing reads or writes past it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "codec/DecodedFrame.h"
#include "core/PixelRect.h"

namespace torvix {

class StagedPicture {
 public:
  // More changed rectangles than this between two uploads are merged into their bounding box.
  static constexpr size_t kMaxPendingRects = 64;

  // What an upload sees: the picture (rows of `width` pixels, 0xAARRGGBB) and the parts due.
  struct View {
    const uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t sizeGeneration = 0;  // changes with every Reset: the drawing side makes a new bitmap
    const std::vector<PixelRect>* due = nullptr;
  };

  // Decoding thread: a new stream of width x height; the picture is black and wholly due.
  // False (and no picture) for an unusable size.
  bool Reset(int32_t width, int32_t height);
  // Decoding thread: copies the parts `changed` names of `picture` (rows of `width` pixels);
  // an empty list copies the whole picture. Ignored unless width and height are the current
  // picture's.
  void Store(const uint32_t* picture, int32_t width, int32_t height, const std::vector<ChangedRect>& changed);

  // Drawing thread: when parts are due, calls `upload` with them under the lock and clears
  // them; false when nothing was due (or there is no picture).
  bool Upload(const std::function<void(const View&)>& upload);
  // Drawing thread: the whole picture as due, whether or not anything changed (a new bitmap
  // after the drawing target was lost); clears what was due.
  bool UploadWhole(const std::function<void(const View&)>& upload);

  bool HasPicture() const;

 private:
  void AddDue(const PixelRect& r);  // under the lock

  mutable std::mutex lock_;
  std::vector<uint32_t> pixels_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint64_t sizeGeneration_ = 0;
  std::vector<PixelRect> due_;
};

}  // namespace torvix
