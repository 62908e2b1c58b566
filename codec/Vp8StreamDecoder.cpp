/*
 * Checks the announced size, allocates a zeroed picture and then opens a VP8 context of the same
 * size.
 */
#include "codec/Vp8StreamDecoder.h"

#include "core/Log.h"

#include <new>

namespace torvix {

Vp8StreamDecoder::Vp8StreamDecoder(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxDecodedScreenSide || height > kMaxDecodedScreenSide) {
    TLOG(kLogWarning, "VP8 screen stream of %dx%d refused", width, height);
    return;
  }
  try {
    picture_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "VP8 screen stream of %dx%d: out of memory", width, height);
    return;
  }
  // Set only after the allocation succeeded, so a non-zero size has its pixels behind it.
  width_ = width;
  height_ = height;
  context_.Init("VP80", width, height, 1, 1000000);
}

}  // namespace torvix
