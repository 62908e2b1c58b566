/*
 * Produces numbered pictures for the loopback and hands them out through the screen capturer
 * interface. A drawing thread lets each scene draw, ComposeLocked turns the result into the
 * screen's pixels and stamps a fresh number, and a capturer copies those pixels and notes when the
 * number was first taken. ReadFrameNumber gets the number back from a picture, which can then be
 * looked up in the capture times. One lock guards the shared state, and a generation count tells
 * capturers and a drawing in progress that the screens were replaced. Capturers refer to the
 * display, so it must outlive them.
 */
#include "tests/loopback/FrameSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace torvix::loopback {

// Tile n shows bit n, so only the low 16 bits are stamped. Number 5 has bits 0 and 2 set: the
// tiles at x 0 to 15 and 32 to 47 turn white, the others black. Tiles are clipped at the picture's
// edges.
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

// A picture too small for the whole stamp, under 256 x 16, reads as 0, the value that also means
// nothing drawn yet.
uint32_t ReadFrameNumber(const uint32_t* pixels, int32_t width, int32_t height) {
  if (width < kStampTiles * kStampTileSide || height < kStampTileSide) return 0;
  uint32_t number = 0;
  for (int32_t tile = 0; tile < kStampTiles; ++tile) {
    // One pixel at the tile's centre is read, away from the borders where coding may mix
    // neighbouring tiles: for tile 2 that is x 40, y 8.
    const uint32_t p = pixels[size_t(kStampTileSide / 2) * size_t(width) + size_t(tile * kStampTileSide + 8)];
    const uint32_t luma = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    // The three channels are summed without weights and must exceed 384: a white tile dimmed to
    // 200 per channel gives 600 and still counts as 1.
    if (luma > 3 * 128) number |= 1u << tile;
  }
  return number;
}

// A capturer of one screen of the display.
class SourceCapturer final : public IScreenCapturer {
 public:
  // The generation is the display's at creation, which ties the capturer to that one
  // configuration.
  SourceCapturer(LoopbackDisplay& display, int32_t screen, ScreenInfo info, uint64_t generation)
      : display_(display), screen_(screen), info_(info), generation_(generation) {}
  bool Init(int) override { return true; }
  void Shutdown() override {}
  // The returned pointer leads into this capturer's own buffer and holds until the next capture
  // that yields a frame. Null means either an unchanged frame or a lost display; IsLost tells them
  // apart.
  const uint8_t* CaptureFrame() override {
    std::lock_guard<std::mutex> l(display_.lock_);
    if (display_.generation_ != generation_ || size_t(screen_) >= display_.screens_.size()) {
      lost_ = true;  // the display was configured anew
      return nullptr;
    }
    const LoopbackDisplay::ScreenState& screen = display_.screens_[size_t(screen_)];
    if (screen.number == 0 || screen.number == seen_) return nullptr;
    seen_ = screen.number;
    // emplace leaves an existing entry alone, so a second capturer taking the same frame does not
    // move its first capture time.
    display_.captureTimes_.emplace(screen.number, display_.clock_());
    // Copied under the lock, because ComposeLocked overwrites the screen's pixels in place.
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
  uint64_t generation_;
  // Frame numbers start at 1, so 0 never matches a drawn frame and the first capture succeeds.
  uint32_t seen_ = 0;
  bool lost_ = false;
  std::vector<uint32_t> buffer_;
};

// The thread starts in the body, when the members it uses are already constructed.
LoopbackDisplay::LoopbackDisplay(std::function<uint64_t()> clock) : clock_(std::move(clock)) {
  drawing_ = std::thread([this] { DrawingThread(); });
}

// The flag is set under the lock so that the thread cannot miss it between its test and its wait.
// The join comes before the members are destroyed.
LoopbackDisplay::~LoopbackDisplay() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  drawing_.join();
}

// The new states, with their first pictures, are built before the lock is taken, so slow scenes do
// not hold up captures. Raising the generation in the same locked step as the swap makes old
// capturers report a loss.
void LoopbackDisplay::SetScreens(std::vector<SourceScreen> screens) {
  std::vector<ScreenState> states;
  for (SourceScreen& s : screens) {
    ScreenState state;
    state.info = s.info;
    state.intervalNs = s.frameIntervalNs;
    // The source is moved here, so its info and interval have to be read before this line.
    state.source = std::make_shared<SourceScreen>(std::move(s));
    state.drawn = std::make_shared<scenes::Picture>();
    std::optional<SearchOffset> predicted;
    state.source->scene->Next(*state.drawn, predicted);  // frame 0 is there at once
    state.pixels.assign(size_t(state.info.width) * size_t(state.info.height), 0xFF000000u);
    states.push_back(std::move(state));
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    screens_ = std::move(states);
    ++generation_;
    const uint64_t now = clock_();
    for (size_t i = 0; i < screens_.size(); ++i) {
      screens_[i].lastFrameNs = now;
      ComposeLocked(i);
    }
  }
  wake_.notify_all();
}

std::vector<ScreenInfo> LoopbackDisplay::Screens() const {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<ScreenInfo> out;
  for (const ScreenState& s : screens_) out.push_back(s.info);
  return out;
}

void LoopbackDisplay::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> l(lock_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void LoopbackDisplay::SetBlackRegion(int32_t screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::lock_guard<std::mutex> l(lock_);
  blackScreen_ = screen;
  blackX0_ = x0, blackY0_ = y0, blackX1_ = x1, blackY1_ = y1;
  if (size_t(screen) < screens_.size()) ComposeLocked(size_t(screen));
}

// The screen is remembered before the region is switched off, and composed afterwards, so that its
// new frame shows the scene again.
void LoopbackDisplay::ClearBlackRegion() {
  std::lock_guard<std::mutex> l(lock_);
  const int32_t screen = blackScreen_;
  blackScreen_ = -1;
  if (screen >= 0 && size_t(screen) < screens_.size()) ComposeLocked(size_t(screen));
}

// The scene does not move on; composing again gives the same picture a new number, which capturers
// take for a change.
void LoopbackDisplay::Advance(int32_t screen) {
  std::lock_guard<std::mutex> l(lock_);
  if (screen >= 0 && size_t(screen) < screens_.size()) ComposeLocked(size_t(screen));
}

std::unique_ptr<IScreenCapturer> LoopbackDisplay::MakeCapturer(int32_t screen) {
  std::lock_guard<std::mutex> l(lock_);
  if (screen < 0 || size_t(screen) >= screens_.size()) return nullptr;
  return std::make_unique<SourceCapturer>(*this, screen, screens_[size_t(screen)].info, generation_);
}

// A negative screen becomes a huge size_t, fails the range test and yields an empty picture.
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

// Holds the lock except while a scene draws and while it waits. After each drawing it checks again
// that the result is still wanted.
void LoopbackDisplay::DrawingThread() {
  std::unique_lock<std::mutex> l(lock_);
  while (!stopping_) {
    const uint64_t now = clock_();
    uint64_t nextDue = now + 1000000;  // look again within a millisecond at the latest
    for (size_t i = 0; i < screens_.size() && !paused_; ++i) {
      ScreenState& screen = screens_[i];
      if (now - screen.lastFrameNs < screen.intervalNs) {
        nextDue = std::min(nextDue, screen.lastFrameNs + screen.intervalNs);
        continue;
      }
      // The scene draws outside the lock; a display configured anew meanwhile drops it.
      const std::shared_ptr<SourceScreen> source = screen.source;
      // Two pictures per screen take turns as drawn and spare, so a new one is allocated only when
      // no spare is left.
      std::shared_ptr<scenes::Picture> drawn = screen.spare ? std::move(screen.spare) : std::make_shared<scenes::Picture>();
      const uint64_t generation = generation_;
      l.unlock();
      std::optional<SearchOffset> predicted;
      source->scene->Next(*drawn, predicted);
      l.lock();
      // Paused meanwhile: the pause holds from the moment it was asked for.
      if (stopping_ || paused_ || generation != generation_ || i >= screens_.size()) break;
      screens_[i].spare = std::move(screens_[i].drawn);
      screens_[i].drawn = std::move(drawn);
      // The time from before the drawing counts, so drawing is part of the interval: with 10 ms
      // between frames and 4 ms of drawing, the next is due 6 ms after this one is done. Missed
      // frames are not made up.
      screens_[i].lastFrameNs = now;
      ComposeLocked(i);
    }
    if (stopping_) break;
    const uint64_t after = clock_();
    // An overdue frame gives a wait of zero. Waking early does no harm, as the loop tests every
    // due time again.
    wake_.wait_for(l, std::chrono::nanoseconds(nextDue > after ? nextDue - after : 0));
  }
}

// Rebuilds the pixels from the drawn picture, so nothing of an earlier black region remains. A
// picture 80 wide on a screen 100 wide fills 80 pixels of each row and leaves 20 black.
void LoopbackDisplay::ComposeLocked(size_t index) {
  ScreenState& screen = screens_[index];
  const int32_t w = screen.info.width, h = screen.info.height;
  const scenes::Picture& d = *screen.drawn;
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
  if (blackScreen_ >= 0 && size_t(blackScreen_) == index) {
    // The region is half open and clamped to the screen: x from -10 to 5 blackens columns 0 to 4.
    for (int32_t y = std::max(0, blackY0_); y < std::min(h, blackY1_); ++y) {
      for (int32_t x = std::max(0, blackX0_); x < std::min(w, blackX1_); ++x) {
        screen.pixels[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u;
      }
    }
  }
  screen.number = nextNumber_++;
  // The stamp goes on last, so a black region over the corner cannot hide the number.
  StampFrameNumber(screen.pixels.data(), w, h, screen.number);
}

}  // namespace torvix::loopback
