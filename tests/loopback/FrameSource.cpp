#include "tests/loopback/FrameSource.h"

#include <algorithm>
#include <cstring>

namespace torvix::loopback {

void StampFrameNumber(uint32_t* pixels, int32_t width, int32_t height, uint32_t number) {
  for (int32_t tile = 0; tile < kStampTiles; ++tile) {
    const uint32_t colour = (number >> tile) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
    for (int32_t y = 0; y < kStampTileSide && y < height; ++y) {
      for (int32_t x = tile * kStampTileSide; x < (tile + 1) * kStampTileSide && x < width; ++x) {
        pixels[size_t(y) * size_t(width) + size_t(x)] = colour;
      }
    }
  }
}

uint32_t ReadFrameNumber(const uint32_t* pixels, int32_t width, int32_t height) {
  if (width < kStampTiles * kStampTileSide || height < kStampTileSide) return 0;
  uint32_t number = 0;
  for (int32_t tile = 0; tile < kStampTiles; ++tile) {
    const uint32_t p = pixels[size_t(kStampTileSide / 2) * size_t(width) + size_t(tile * kStampTileSide + 8)];
    const uint32_t luma = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    if (luma > 3 * 128) number |= 1u << tile;
  }
  return number;
}

// A capturer of one screen of the display.
class SourceCapturer final : public IScreenCapturer {
 public:
  SourceCapturer(LoopbackDisplay& display, int32_t screen, ScreenInfo info)
      : display_(display), screen_(screen), info_(info) {}
  bool Init(int) override { return true; }
  void Shutdown() override {}
  const uint8_t* CaptureFrame() override {
    std::lock_guard<std::mutex> l(display_.lock_);
    if (size_t(screen_) >= display_.screens_.size()) {
      lost_ = true;
      return nullptr;
    }
    LoopbackDisplay::ScreenState& screen = display_.screens_[size_t(screen_)];
    if (screen.source.info.width != info_.width || screen.source.info.height != info_.height) {
      lost_ = true;
      return nullptr;
    }
    const uint64_t now = display_.clock_();
    display_.Update(screen, now);
    if (screen.number == seen_) return nullptr;
    seen_ = screen.number;
    display_.captureTimes_.emplace(screen.number, now);
    buffer_ = screen.pixels;
    return reinterpret_cast<const uint8_t*>(buffer_.data());
  }
  size_t GetRowPitch() const override { return size_t(info_.width) * 4; }
  size_t GetFrameBufferSize() const override { return size_t(info_.width) * size_t(info_.height) * 4; }
  ScreenInfo GetFrameInfo() const override {
    ScreenInfo frame;
    frame.index = kFrameScreenIndex;
    frame.width = info_.width;
    frame.height = info_.height;
    return frame;
  }
  bool IsLost() const override { return lost_; }
  bool IsDesktopDuplication() const override { return true; }

 private:
  LoopbackDisplay& display_;
  int32_t screen_;
  ScreenInfo info_;
  uint32_t seen_ = 0;
  bool lost_ = false;
  std::vector<uint32_t> buffer_;
};

LoopbackDisplay::LoopbackDisplay(std::function<uint64_t()> clock) : clock_(std::move(clock)) {}

void LoopbackDisplay::SetScreens(std::vector<SourceScreen> screens) {
  std::lock_guard<std::mutex> l(lock_);
  screens_.clear();
  for (SourceScreen& s : screens) {
    ScreenState state;
    state.source = std::move(s);
    state.pixels.assign(size_t(state.source.info.width) * size_t(state.source.info.height), 0xFF000000u);
    screens_.push_back(std::move(state));
  }
}

std::vector<ScreenInfo> LoopbackDisplay::Screens() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<ScreenInfo> out;
  for (const ScreenState& s : screens_) out.push_back(s.source.info);
  return out;
}

void LoopbackDisplay::SetPaused(bool paused) {
  std::lock_guard<std::mutex> l(lock_);
  paused_ = paused;
}

void LoopbackDisplay::SetBlackRegion(int32_t screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::lock_guard<std::mutex> l(lock_);
  blackScreen_ = screen;
  blackX0_ = x0, blackY0_ = y0, blackX1_ = x1, blackY1_ = y1;
  if (size_t(screen) < screens_.size()) screens_[size_t(screen)].forceNext = true;
}

void LoopbackDisplay::ClearBlackRegion() {
  std::lock_guard<std::mutex> l(lock_);
  if (size_t(blackScreen_) < screens_.size()) screens_[size_t(blackScreen_)].forceNext = true;
  blackScreen_ = -1;
}

void LoopbackDisplay::Advance(int32_t screen) {
  std::lock_guard<std::mutex> l(lock_);
  if (size_t(screen) < screens_.size()) screens_[size_t(screen)].forceNext = true;
}

std::unique_ptr<IScreenCapturer> LoopbackDisplay::MakeCapturer(int32_t screen) {
  std::lock_guard<std::mutex> l(lock_);
  if (screen < 0 || size_t(screen) >= screens_.size()) return nullptr;
  return std::make_unique<SourceCapturer>(*this, screen, screens_[size_t(screen)].source.info);
}

std::vector<uint32_t> LoopbackDisplay::CurrentPicture(int32_t screen) const {
  std::lock_guard<std::mutex> l(lock_);
  return size_t(screen) < screens_.size() ? screens_[size_t(screen)].pixels : std::vector<uint32_t>{};
}

uint32_t LoopbackDisplay::CurrentNumber(int32_t screen) const {
  std::lock_guard<std::mutex> l(lock_);
  return size_t(screen) < screens_.size() ? screens_[size_t(screen)].number : 0;
}

uint64_t LoopbackDisplay::CaptureTime(uint32_t number) const {
  std::lock_guard<std::mutex> l(lock_);
  const auto it = captureTimes_.find(number);
  return it == captureTimes_.end() ? 0 : it->second;
}

std::map<uint32_t, uint64_t> LoopbackDisplay::CaptureTimes() const {
  std::lock_guard<std::mutex> l(lock_);
  return captureTimes_;
}

void LoopbackDisplay::Update(ScreenState& screen, uint64_t now) {
  const bool due = !paused_ && (screen.source.frameIntervalNs == 0 || now - screen.lastFrameNs >= screen.source.frameIntervalNs);
  if (!screen.forceNext && !due) return;
  if (screen.forceNext && paused_ && screen.number != 0) {
    // Paused: only the region changes, the scene keeps its frame.
  } else {
    std::optional<SearchOffset> predicted;
    screen.source.scene->Next(screen.drawn, predicted);
  }
  screen.forceNext = false;
  screen.lastFrameNs = now;
  screen.number = nextNumber_++;
  Compose(screen);
}

void LoopbackDisplay::Compose(ScreenState& screen) {
  const int32_t w = screen.source.info.width, h = screen.source.info.height;
  const scenes::Picture& d = screen.drawn;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = &screen.pixels[size_t(y) * size_t(w)];
    if (y < d.height) {
      const int32_t n = std::min(w, d.width);
      std::memcpy(row, &d.pixels[size_t(y) * size_t(d.width)], size_t(n) * 4);
      std::fill(row + n, row + w, 0xFF000000u);
    } else {
      std::fill(row, row + w, 0xFF000000u);
    }
  }
  const size_t index = size_t(&screen - screens_.data());
  if (blackScreen_ >= 0 && size_t(blackScreen_) == index) {
    for (int32_t y = std::max(0, blackY0_); y < std::min(h, blackY1_); ++y)
      for (int32_t x = std::max(0, blackX0_); x < std::min(w, blackX1_); ++x) screen.pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u;
  }
  StampFrameNumber(screen.pixels.data(), w, h, screen.number);
}

}  // namespace torvix::loopback
