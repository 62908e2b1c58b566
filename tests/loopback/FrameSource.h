// The host's screens in the loopback: each screen draws its scene in real time and carries
// the number of the frame in its top-left corner, 16 tiles of 16 x 16 pixels, black for a 0
// bit and white for a 1 bit (lowest bit first), which any quantisation of the codec keeps.
//
// Contract:
// - The test thread configures the display (screens, scenes, pause, a black region); the
//   host's stream thread captures through capturers made by MakeCapturer. A drawing thread
//   of the display's own draws each screen's next frame when its frame interval has passed,
//   outside the lock, so that a capture costs what a real one does (a copy). One lock guards
//   the pictures and the settings.
// - A paused display keeps its frames; Advance and the black region then draw a new frame
//   (same scene picture, new number) before they return.
// - A capture of an unchanged frame yields null, as desktop duplication does. The time a
//   frame number was first captured is recorded.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/ScreenInfo.h"
#include "platform/IScreenCapturer.h"
#include "tests/loopback/Scenes.h"

namespace torvix::loopback {

inline constexpr int32_t kStampTiles = 16;
inline constexpr int32_t kStampTileSide = 16;

void StampFrameNumber(uint32_t* pixels, int32_t width, int32_t height, uint32_t number);
// The number in a (decoded) picture; a tile counts as white when its centre is bright.
uint32_t ReadFrameNumber(const uint32_t* pixels, int32_t width, int32_t height);

struct SourceScreen {
  ScreenInfo info;
  // Draws the frames; its pictures are cropped (or padded with black) to the screen's size.
  std::unique_ptr<scenes::SceneStream> scene;
  uint64_t frameIntervalNs = 16666667;
};

class LoopbackDisplay {
 public:
  explicit LoopbackDisplay(std::function<uint64_t()> clock);
  ~LoopbackDisplay();
  LoopbackDisplay(const LoopbackDisplay&) = delete;
  LoopbackDisplay& operator=(const LoopbackDisplay&) = delete;

  void SetScreens(std::vector<SourceScreen> screens);
  std::vector<ScreenInfo> Screens() const;
  void SetPaused(bool paused);
  // A region of a screen drawn black over the scene from its next frame on (none: no region).
  void SetBlackRegion(int32_t screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  void ClearBlackRegion();
  // A new frame of `screen` now, even while paused.
  void Advance(int32_t screen);

  std::unique_ptr<IScreenCapturer> MakeCapturer(int32_t screen);

  // The picture of the last frame drawn on the screen (the one captures return now).
  std::vector<uint32_t> CurrentPicture(int32_t screen) const;
  uint32_t CurrentNumber(int32_t screen) const;
  // When the frame with this number was first captured (0: never).
  uint64_t CaptureTime(uint32_t number) const;
  // The first capture times of every frame number seen.
  std::map<uint32_t, uint64_t> CaptureTimes() const;

 private:
  friend class SourceCapturer;
  struct ScreenState {
    std::shared_ptr<SourceScreen> source;  // the scene: drawing thread only
    ScreenInfo info;
    uint64_t intervalNs = 0;
    std::shared_ptr<scenes::Picture> drawn;  // the scene's last frame, at the scene's size
    std::shared_ptr<scenes::Picture> spare;  // the drawing thread draws the next frame here
    std::vector<uint32_t> pixels;  // what the screen shows: cropped, stamped, with the region
    uint32_t number = 0;  // 0: nothing drawn yet
    uint64_t lastFrameNs = 0;
  };
  void DrawingThread();
  // Under lock_: the screen's pixels from its drawn picture, with a new number.
  void ComposeLocked(size_t index);

  const std::function<uint64_t()> clock_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t generation_ = 0;  // raised by SetScreens
  std::vector<ScreenState> screens_;
  bool paused_ = false;
  int32_t blackScreen_ = -1;
  int32_t blackX0_ = 0, blackY0_ = 0, blackX1_ = 0, blackY1_ = 0;
  uint32_t nextNumber_ = 1;  // frame numbers run across all screens
  std::map<uint32_t, uint64_t> captureTimes_;
  std::thread drawing_;
};

}  // namespace torvix::loopback
