// The developer tool's codec loop without a window or a network: capture the screen, code
// the frames with the tile encoder, feed the coded bytes in pieces to a tile decoder with a
// tile cache of its own, and hand each decoded picture to a listener (the tool's window).
//
// Contract:
// - Create builds the encoder for the given screen with the capturer's row pitch, and the
//   decoder for the same screen; it refuses (null, with the reason) a screen or pitch the
//   encoder does not take and a decoder that is unusable.
// - RunRound runs on one thread only (the tool's worker): ten captures, then every frame
//   they produced, decoded in order. The capturer, the integrators and the listener are not
//   owned and outlive the cycle; the listener is called on the worker thread.
// - The tile cache index follows the encoder's contract exactly as a host session does:
//   after a produced frame CopyCurrentToPrevious and Commit, after none RollBack. So the
//   decoder always holds the tiles the index says it holds, and the picture is what a
//   viewer of the same frames would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/CursorImageCoding.h"
#include "codec/DecodedFrame.h"
#include "codec/EncodingParams.h"
#include "codec/MotionSearch.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "core/BlockPool.h"
#include "core/ScreenInfo.h"
#include "platform/IMouseIntegrator.h"
#include "platform/IScreenCapturer.h"
#include "platform/IWindowIntegrator.h"

namespace torvix {

// One decoded frame as the listener sees it; everything stays valid only during the call.
struct DecodedFrameReport {
  const uint32_t* picture = nullptr;  // width x height pixels, rows width x 4 bytes apart
  int32_t width = 0;
  int32_t height = 0;
  const std::vector<ChangedRect>* changed = nullptr;  // the decoder's rectangles of this frame
  std::span<const uint8_t> coded;                     // the frame as the encoder produced it
  uint32_t encodingMs = 0;                            // from the capture to the end of the encoding
};

class EncodeDecodeListener {
 public:
  virtual void OnFrameDecoded(const DecodedFrameReport& frame) = 0;

 protected:
  ~EncodeDecodeListener() = default;
};

// The window-and-pointer facts of one capture that the motion hint is made from.
struct CaptureInput {
  ForegroundWindowRecord window;  // as tracked for this capture
  MouseState mouse;
};

// Where the content was in the previous capture relative to now: the foreground window's
// move while it is tracked (the flag of either record) and still the same window, else the
// pointer's move while a button is held, else nothing. (0, 0) is nothing as well.
std::optional<SearchOffset> MotionHint(const CaptureInput& previous, const CaptureInput& current);

// True when any mouse button is held.
inline bool AnyButtonHeld(const MouseState& mouse) { return mouse.left || mouse.right || mouse.middle; }

class EncodeDecodeCycle {
 public:
  static constexpr int kCapturesPerRound = 10;
  static constexpr size_t kPieceBytes = 6543;  // the decoder takes each frame in pieces of at most this

  // The stream parameters the tool shows: 16 luma and 16 chroma levels, subsampled chroma,
  // no VP8.
  static EncodingParams StreamParams() { return EncodingParams{16, 16, true, false}; }

  enum class Refusal : uint8_t {
    kNone,
    kEncoderRefused,    // the encoder does not take the screen or the capturer's row pitch
    kDecoderUnusable,   // the decoder does not take the screen or ran out of memory
  };

  struct Parts {
    IScreenCapturer* capturer = nullptr;
    IWindowIntegrator* window = nullptr;
    IMouseIntegrator* mouse = nullptr;
    EncodeDecodeListener* listener = nullptr;
  };

  struct Options {
    int32_t workerCount = 0;         // 0: the encoder's default
    SimpleRandom* random = nullptr;  // null: the process's generator
  };

  static std::unique_ptr<EncodeDecodeCycle> Create(const ScreenInfo& screen, const Parts& parts, const Options& options,
                                                   Refusal& refusal);

  EncodeDecodeCycle(const EncodeDecodeCycle&) = delete;
  EncodeDecodeCycle& operator=(const EncodeDecodeCycle&) = delete;

  // Ten captures, then the frames they produced, decoded in order.
  void RunRound();

  const ScreenInfo& Screen() const { return screen_; }

 private:
  struct QueuedFrame {
    std::unique_ptr<EncodedFrame> frame;
    uint32_t encodingMs = 0;
  };

  EncodeDecodeCycle(const ScreenInfo& screen, const Parts& parts);
  void Capture();
  void Decode(const QueuedFrame& queued);

  const ScreenInfo screen_;
  const Parts parts_;
  // The cursor palette a stream of these parameters carries; the tool draws no cursor, but
  // builds the stream's state as a session does.
  const ColorCube cursorCube_{kCursorColourLevels};
  TileCacheIndex cacheIndex_;
  std::unique_ptr<VideoEncoder> encoder_;
  BlockPool tilePool_;
  std::unique_ptr<VideoDecoder> decoder_;

  // Worker thread only.
  CaptureInput previous_;
  std::vector<QueuedFrame> queue_;
};

}  // namespace torvix
