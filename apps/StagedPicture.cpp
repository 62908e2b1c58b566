/*
 * Keeps its own copy of the latest picture together with the rectangles not yet uploaded. Reset
 * sets the size, Store copies pixels in and adds to due_, and Upload or UploadWhole passes both to
 * a callback and empties due_. The public methods take lock_ for their work, and width_ == 0
 * stands for no picture.
 */
#include "apps/StagedPicture.h"

#include <algorithm>
#include <cstring>

namespace torvix {

bool StagedPicture::Reset(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(lock_);
  // Counted even when the size is refused or unchanged, so two streams of equal size still differ
  // in generation.
  ++sizeGeneration_;
  due_.clear();
  if (width < 1 || height < 1 || width > kMaxDecodedScreenSide || height > kMaxDecodedScreenSide) {
    width_ = height_ = 0;
    pixels_.clear();
    pixels_.shrink_to_fit();
    return false;
  }
  width_ = width;
  height_ = height;
  pixels_.assign(size_t(width) * size_t(height), 0xFF000000u);
  due_.push_back({0, 0, width, height});
  return true;
}

void StagedPicture::AddDue(const PixelRect& r) {
  if (due_.size() < kMaxPendingRects) {
    due_.push_back(r);
    return;
  }
  // With 64 rectangles pending, the 65th merges them all into one box. The box may cover unchanged
  // pixels, which costs extra copying but stays correct because pixels_ holds the whole picture.
  PixelRect box = r;
  for (const PixelRect& d : due_) {
    box.left = std::min(box.left, d.left);
    box.top = std::min(box.top, d.top);
    box.right = std::max(box.right, d.right);
    box.bottom = std::max(box.bottom, d.bottom);
  }
  due_.assign(1, box);
}

void StagedPicture::Store(const uint32_t* picture, int32_t width, int32_t height,
                          const std::vector<ChangedRect>& changed) {
  if (picture == nullptr) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (width != width_ || height != height_ || width_ == 0) return;
  auto copy = [&](const PixelRect& r) {
    const size_t row = size_t(r.Width()) * sizeof(uint32_t);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const size_t offset = size_t(y) * size_t(width_) + size_t(r.left);
      std::memcpy(pixels_.data() + offset, picture + offset, row);
    }
  };
  if (changed.empty()) {
    std::memcpy(pixels_.data(), picture, pixels_.size() * sizeof(uint32_t));
    due_.assign(1, PixelRect{0, 0, width_, height_});
    return;
  }
  for (const ChangedRect& c : changed) {
    // Clamping leaves a rectangle outside the picture, or one with swapped edges, without a
    // positive size, and the next test skips it.
    const PixelRect r{std::clamp(c.x0, 0, width_), std::clamp(c.y0, 0, height_), std::clamp(c.x1, 0, width_),
                      std::clamp(c.y1, 0, height_)};
    if (r.Width() <= 0 || r.Height() <= 0) continue;
    copy(r);
    AddDue(r);
  }
}

bool StagedPicture::Upload(const std::function<void(const View&)>& upload) {
  std::lock_guard<std::mutex> lock(lock_);
  if (due_.empty() || width_ == 0) return false;
  // The view points into members, so it holds for this call alone. The callback must not call back
  // into this object, since lock_ is not recursive.
  upload(View{pixels_.data(), width_, height_, sizeGeneration_, &due_});
  due_.clear();
  return true;
}

bool StagedPicture::UploadWhole(const std::function<void(const View&)>& upload) {
  std::lock_guard<std::mutex> lock(lock_);
  if (width_ == 0) return false;
  due_.assign(1, PixelRect{0, 0, width_, height_});
  upload(View{pixels_.data(), width_, height_, sizeGeneration_, &due_});
  due_.clear();
  return true;
}

bool StagedPicture::HasPicture() const {
  std::lock_guard<std::mutex> lock(lock_);
  return width_ != 0;
}

}  // namespace torvix
