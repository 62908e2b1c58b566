// The host's screens in the loopback: each screen draws its scene in real time and carries
// the number of the frame in its top-left corner, 16 tiles of 16 x 16 pixels, black for a 0
// bit and white for a 1 bit (lowest bit first), which any quantisation of the codec keeps.
//
// Contract:
// - The test thread configures the display (screens, scenes, pause, a black region); the
//   host's stream thread captures through capturers made by MakeCapturer. One lock guards
//   the display's state; a capture draws the next frame while holding it.
// - A screen advances to its next frame when a capture finds that the frame interval has
//   passed since its last frame (or at every capture, for an interval of 0); a paused display
//   keeps its picture. The time a frame number was first captured is recorded.
// - A capture of an unchanged frame yields null, as desktop duplication does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

  void SetScreens(std::vector<SourceScreen> screens);
  std::vector<ScreenInfo> Screens() const;
  void SetPaused(bool paused);
  // A region of a screen drawn black over the scene from its next frame on (none: no region).
  void SetBlackRegion(int32_t screen, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  void ClearBlackRegion();
  // Forces the next capture of `screen` to draw a new frame even while paused.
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
    SourceScreen source;
    scenes::Picture drawn;  // the scene's last frame, at the scene's size
    std::vector<uint32_t> pixels;  // what the screen shows: cropped, stamped, with the region
    uint32_t number = 0;
    uint64_t lastFrameNs = 0;
    bool forceNext = true;  // the first capture draws frame 0
  };
  // Under lock_: draws the next frame of the screen when its time has come.
  void Update(ScreenState& screen, uint64_t now);
  void Compose(ScreenState& screen);

  const std::function<uint64_t()> clock_;
  mutable std::mutex lock_;
  std::vector<ScreenState> screens_;
  bool paused_ = false;
  int32_t blackScreen_ = -1;
  int32_t blackX0_ = 0, blackY0_ = 0, blackX1_ = 0, blackY1_ = 0;
  uint32_t nextNumber_ = 1;  // frame numbers run across all screens
  std::map<uint32_t, uint64_t> captureTimes_;
};

}  // namespace torvix::loopback
