/*
 * Runs screen captures through the encoder and straight back through the decoder. Create builds
 * both sides before a cycle is handed out. RunRound then fills queue_ by way of Capture, which
 * derives a motion hint from previous_, and drains it by way of Decode, which reports to the
 * listener. Frames are committed to the cache index when captured, before they are decoded, so
 * each queued frame has to reach the decoder in queue order.
 */
#include "apps/EncodeDecodeCycle.h"

#include <algorithm>
#include <chrono>

namespace torvix {

std::optional<SearchOffset> MotionHint(const CaptureInput& previous, const CaptureInput& current) {
  SearchOffset hint;
  // The window takes precedence even when it stood still: the pointer is then not consulted and
  // the result is no hint. A window going from left 100 to 130 gives -30, pointing back to where
  // its content was.
  if ((previous.window.flag != 0 || current.window.flag != 0) && previous.window.window == current.window.window) {
    hint = SearchOffset{previous.window.left - current.window.left, previous.window.top - current.window.top};
  } else if (AnyButtonHeld(current.mouse)) {
    hint = SearchOffset{previous.mouse.x - current.mouse.x, previous.mouse.y - current.mouse.y};
  }
  if (hint == SearchOffset{}) return std::nullopt;
  return hint;
}

std::unique_ptr<EncodeDecodeCycle> EncodeDecodeCycle::Create(const ScreenInfo& screen, const Parts& parts,
                                                             const Options& options, Refusal& refusal) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<EncodeDecodeCycle> cycle(new EncodeDecodeCycle(screen, parts));
  const size_t pitch = parts.capturer->GetRowPitch();
  VideoEncoder::Options encoderOptions;
  encoderOptions.workerCount = options.workerCount;
  encoderOptions.random = options.random;
  // A pitch beyond what the encoder's 32-bit field holds is refused like any other it cannot take.
  const int32_t rowPitch = pitch > size_t{INT32_MAX} ? -1 : static_cast<int32_t>(pitch);
  cycle->encoder_ = VideoEncoder::Create(screen, rowPitch, cycle->cacheIndex_, StreamParams(), encoderOptions);
  if (!cycle->encoder_) {
    refusal = Refusal::kEncoderRefused;
    return nullptr;
  }
  cycle->decoder_ = std::make_unique<VideoDecoder>(screen, StreamParams(), cycle->tilePool_);
  if (!cycle->decoder_->IsUsable()) {
    refusal = Refusal::kDecoderUnusable;
    return nullptr;
  }
  refusal = Refusal::kNone;
  return cycle;
}

EncodeDecodeCycle::EncodeDecodeCycle(const ScreenInfo& screen, const Parts& parts) : screen_(screen), parts_(parts) {
  // A round queues at most this many frames and clear() keeps the capacity, so the vector does not
  // grow again.
  queue_.reserve(kCapturesPerRound);
}

void EncodeDecodeCycle::RunRound() {
  // All captures finish before the first decode, so the listener's work does not stretch the gaps
  // between them.
  for (int i = 0; i < kCapturesPerRound; ++i) Capture();
  for (const QueuedFrame& queued : queue_) Decode(queued);
  queue_.clear();
}

void EncodeDecodeCycle::Capture() {
  CaptureInput current;
  current.mouse = parts_.mouse->GetMouseState();
  // A drag lasts from the press to the capture after the release, so the window's last step
  // is still predicted.
  parts_.window->TrackForegroundWindow(AnyButtonHeld(current.mouse) || AnyButtonHeld(previous_.mouse) ? 1 : 0);
  current.window = parts_.window->GetTracked();

  const auto start = std::chrono::steady_clock::now();
  const uint8_t* pixels = parts_.capturer->CaptureFrame();
  // The encoder has not run, so there is nothing to commit or roll back. previous_ also stays, and
  // the next hint spans the skipped capture.
  if (pixels == nullptr) return;

  const ScreenInfo info = parts_.capturer->GetFrameInfo();
  const FrameView view{reinterpret_cast<const uint32_t*>(pixels), info.width, info.height,
                       static_cast<int32_t>(std::min(parts_.capturer->GetRowPitch(), size_t{INT32_MAX}))};
  const PixelRect area{info.x, info.y, info.x + info.width, info.y + info.height};
  uint32_t encoderMs = 0;
  // The pointer is passed relative to the screen's corner: at 2000 on a screen starting at 1920 it
  // becomes 80.
  EncodeResult result = encoder_->EncodeFrame(view, area, MotionHint(previous_, current), current.mouse.x - screen_.x,
                                              current.mouse.y - screen_.y, encoderMs);
  const auto encodingMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  if (result.status == EncodeStatus::kFrame) {
    // The viewer will hold this frame's tiles: they become the previous frame and the
    // committed cache contents.
    encoder_->CopyCurrentToPrevious();
    cacheIndex_.Commit();
    queue_.push_back(QueuedFrame{std::move(result.frame), static_cast<uint32_t>(encodingMs.count())});
  } else {
    // Nothing reaches the decoder: the tiles inserted for this call must not be looked up later.
    cacheIndex_.RollBack();
  }
  previous_ = current;
}

void EncodeDecodeCycle::Decode(const QueuedFrame& queued) {
  const std::vector<uint8_t>& bytes = queued.frame->bytes;
  // A frame of 15000 bytes goes in as 6543, 6543 and 1914.
  for (size_t offset = 0; offset < bytes.size(); offset += kPieceBytes) {
    decoder_->AppendInput(bytes.data() + offset, std::min(kPieceBytes, bytes.size() - offset));
  }
  decoder_->DecodeFrame();
  DecodedFrameReport report;
  report.picture = decoder_->Picture();
  report.width = decoder_->Width();
  report.height = decoder_->Height();
  // This points into the decoder, and coded views the queued frame's bytes, which are freed when
  // RunRound clears the queue. A listener that needs either later must copy it.
  report.changed = &decoder_->ChangedRects();
  report.coded = bytes;
  report.encodingMs = queued.encodingMs;
  parts_.listener->OnFrameDecoded(report);
}

}  // namespace torvix
