// The stream thread's part of the host session: the pipeline round and the stream restarts.
#include <algorithm>

#include "core/Log.h"
#include "session/Packets.h"
#include "session/SenderSession.h"

// Streams the screen at the pace the rate meter's window allows. Each Tick applies viewer input,
// lets Capture append at most one encoded frame to frames_, and lets SendSlice take at most one
// slice off the front. Capture does not rebuild anything itself: it sets capturerRestart_ or
// streamRestart_, and ReinitCapturer or ReinitStreamer replaces the objects and clears the flags.
// The cache index is committed only with a queued frame, so dropping unsent frames means clearing
// it. queuedFrames_, captureActive_ and readyToCapture_ also steer SendFileData, which yields to
// the screen.
#define SENDER_LOG(level, ...) ::torvix::WriteLog("SenderSession", (level), __VA_ARGS__)

namespace torvix {

namespace {
// Less than one meter unit in flight counts as drained, so a small remainder does not hold capture
// back.
constexpr uint64_t kNothingInFlight = RateMeter::kUnitBytes;
constexpr uint64_t kBudgetFactor = 10;

// Clamped at zero because more bytes can be in flight than the window holds, and SendSlice
// converts the result to an unsigned size.
double FreeWindow(const RateMeterSnapshot& s) {
  return std::max(0.0, s.window - static_cast<double>(s.BytesInFlight()));
}
}  // namespace

void SenderSession::Tick() {
  if (!streaming_ || !running_) return;
  // One clock reading serves every interval test and stamp of the round.
  const uint64_t now = platform_.clock();

  if (now - lastInfo_ >= kInfoIntervalNs) {
    const RateMeterSnapshot s = meter_.Snapshot();
    CongestionControlInfoPacket info;
    info.latency = static_cast<uint32_t>(s.latency);
    info.window = s.window;
    QueuePacket(SerializePacket(info));
    lastInfo_ = now;
  }

  const int64_t idleMs = platform_.mouse->GetIdleMilliseconds();
  ApplyInput(idleMs);

  const MouseState mouse = platform_.mouse->GetMouseState();
  // A change inside the interval is not lost: lastCursorHandle_ moves only in SendCursor, so the
  // handles still differ in a later round.
  if (mouse.cursorHandle != lastCursorHandle_ && now - lastCursor_ >= kCursorIntervalNs) SendCursor(mouse, now);

  const bool active = idleMs < kIdleForInputMs;
  // Movement is rate limited, but a flip between active and idle is sent at once, even without
  // movement.
  if ((mouseMoved_ && now - lastPointer_ >= kPointerIntervalNs) || active != lastActive_) {
    // Cleared before pointer_ is read, so a move reported in between keeps its flag for a later
    // round; clearing afterwards could wipe it.
    mouseMoved_ = false;
    MousePacket position;
    position.flag = active;
    UnpackPair(pointer_.load(), position.x, position.y);
    QueuePacket(SerializePacket(position));
    lastActive_ = active;
    lastPointer_ = now;
  }

  if (frames_.empty() && meter_.TryStartProbe()) QueuePacket(SerializePacket(KeepAlivePacket{}));

  // Capture runs before SendSlice so that a frame encoded in this round can start leaving in the
  // same round.
  Capture(mouse, now);
  SendSlice(false);
}

// Empties the input queue each round. Pointer events that are not allowed are popped and
// discarded, so they do not replay once the local user stops.
void SenderSession::ApplyInput(int64_t idleMs) {
  // Pointer input only while the local user leaves the mouse alone; keys always.
  const bool pointerAllowed = idleMs > kIdleForInputMs;
  IMouseIntegrator& mouse = *platform_.mouse;
  while (std::optional<InputEvent> event = input_.TryPop()) {
    switch (event->kind) {
      case packet_type::kMouse:
        if (pointerAllowed) mouse.InjectMove(event->x, event->y);
        break;
      case packet_type::kMouseEvent:
        if (pointerAllowed) mouse.InjectButton(static_cast<int>(event->code), event->down, event->x, event->y);
        break;
      case packet_type::kMouseWheel:
        if (pointerAllowed) mouse.InjectWheel(event->x);
        break;
      default:
        if (event->textMode) {
          platform_.keyboard->TypeText(event->down, event->text.data(), event->text.size(), event->extended ? 1u : 0u);
        } else {
          platform_.keyboard->SendKey(event->down, event->code, event->extended);
        }
        break;
    }
  }
}

void SenderSession::SendCursor(const MouseState& mouse, uint64_t now) {
  CursorImagePacket packet;
  const CursorImage image = platform_.mouse->GetCursorImage();
  // The pixel count must match the dimensions, because the coder is given only a pointer, a width
  // and a height.
  if (image.valid && image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    uint32_t bits = 0;
    const size_t coded = EncodeIndexRuns(image.pixels.data(), image.width, image.height, cursorCube_, cursorCode_.data(),
                                         cursorCode_.size(), cursorParams_, bits);
    // 0: a cursor the coding cannot take (larger than 256 pixels a side): sent without picture.
    if (coded > 0) {
      packet.width = image.width;
      packet.height = image.height;
      packet.hotSpotX = image.hotX;
      packet.hotSpotY = image.hotY;
      packet.kind = static_cast<uint8_t>(mouse.cursorType);
      packet.codeBits = static_cast<int32_t>(bits);
      packet.pixels.assign(cursorCode_.begin(), cursorCode_.begin() + static_cast<ptrdiff_t>(coded));
    }
  }
  // Sent and remembered even without a picture, so a cursor that cannot be coded is not tried
  // again every round while its handle stays the same.
  QueuePacket(SerializePacket(packet));
  lastCursorHandle_ = mouse.cursorHandle;
  lastCursor_ = now;
}

void SenderSession::Capture(const MouseState& mouse, uint64_t now) {
  const bool active = access_ && !StreamRestartRequested() && !capturerRestart_ && encoder_ && capturer_;
  // Published before the early return, so that SendFileData gets the whole window back as soon as
  // capture stops.
  captureActive_ = active;
  if (!active) return;

  const RateMeterSnapshot s = meter_.Snapshot();
  // This is the only place that sets the flag again after a failed budget: the queue must be empty
  // and the link drained.
  if (s.BytesInFlight() < kNothingInFlight && frames_.empty()) readyToCapture_ = true;
  platform_.window->TrackForegroundWindow(mouse.left || savedMouse_.left ? 1 : 0);

  // lastFrame_ moves only when a frame is queued, lastAttempt_ at every capture. An unchanged
  // screen is therefore retried after the attempt spacing alone.
  if (now - lastFrame_ < kFrameSpacingNs || now - lastAttempt_ < options_.captureAttemptSpacingNs) return;
  // After the budget failed, capture waits until the pipeline has drained completely.
  const bool budget = static_cast<double>(queuedFrameBytes_) < static_cast<double>(kBudgetFactor) * FreeWindow(s);
  // With 3,000 bytes free, capture goes on below 30,000 queued bytes and stops at 30,000. With
  // nothing free it stops even when the queue is empty.
  if (!budget || !readyToCapture_) {
    readyToCapture_ = false;
    return;
  }

  lastAttempt_ = now;
  const uint8_t* pixels = capturer_->CaptureFrame();
  // Asked after the capture, since that call may be what loses the capturer. Its pixels are then
  // discarded and capture rests until the restart.
  if (capturer_->IsLost()) {
    capturerRestart_ = true;
    pixels = nullptr;
  }
  if (pixels == nullptr) return;

  const ForegroundWindowRecord tracked = platform_.window->GetTracked();
  std::optional<SearchOffset> predicted;
  // The offset is old position minus new: a window whose left edge went from 100 to 130 gives -30,
  // pointing back to where its pixels were. Tracked window movement takes precedence over a drag
  // with the left button.
  if (savedWindow_.flag != 0 || tracked.flag != 0) {
    predicted = SearchOffset{savedWindow_.left - tracked.left, savedWindow_.top - tracked.top};
  } else if (mouse.left) {
    predicted = SearchOffset{savedMouse_.x - mouse.x, savedMouse_.y - mouse.y};
  }
  const ScreenInfo frame = capturer_->GetFrameInfo();
  const FrameView view{reinterpret_cast<const uint32_t*>(pixels), frame.width, frame.height,
                       static_cast<int32_t>(capturer_->GetRowPitch())};
  uint32_t elapsedMs = 0;
  // The mouse is in desktop coordinates and the encoder gets screen ones: x 2000 on a screen
  // starting at 1920 becomes 80.
  EncodeResult result = encoder_->EncodeFrame(view, PixelRect{0, 0, frame.width, frame.height}, predicted,
                                              mouse.x - screenInfo_.x, mouse.y - screenInfo_.y, elapsedMs);
  switch (result.status) {
    case EncodeStatus::kFrame:
      // The size is added before the move below, which leaves result.frame empty.
      queuedFrameBytes_ += result.frame->Size();
      frames_.push_back(std::move(result.frame));
      ++queuedFrames_;
      // The reference picture and the cache advance only with a queued frame, so they keep
      // describing what the viewer will have after decoding the queue.
      encoder_->CopyCurrentToPrevious();
      cache_.Commit();
      lastFrame_ = now;
      break;
    // No frame will carry the cache changes of this encoding, so they are undone.
    case EncodeStatus::kNoChange: cache_.RollBack(); break;
    case EncodeStatus::kWrongFrame:
      cache_.RollBack();
      SENDER_LOG(kLogWarning, "Captured frame of %dx%d does not fit the stream; restarting it", frame.width,
                 frame.height);
      streamRestart_ = true;
      break;
  }
  // Saved only after a frame was handed to the encoder, so the next offset spans two encodings and
  // not two rounds.
  savedWindow_ = tracked;
  savedMouse_ = mouse;
}

// Queues the next piece of the front frame and returns whether one went out. The piece is the
// smallest of the frame's rest, the slice limit and, unless ignored, the free window.
bool SenderSession::SendSlice(bool ignoreWindow) {
  if (frames_.empty()) return false;
  EncodedFrame& frame = *frames_.front();
  size_t size = std::min(frame.Size() - frame.sent, kMaxSliceBytes);
  if (!ignoreWindow) {
    const double free = FreeWindow(meter_.Snapshot());
    // The fraction is cut off: 0.6 bytes free gives size 0, and nothing is sent.
    size = free < static_cast<double>(size) ? static_cast<size_t>(free) : size;
  }
  if (size == 0) return false;
  const bool last = frame.sent + size == frame.Size();
  QueuedMessage slice;
  // The two extra bytes are the packet type and the flag marking the frame's last slice.
  slice.buffer = PacketBuffer::Allocate(size + 2);
  slice.buffer.WriteU8(packet_type::kFrameSlice);
  slice.buffer.WriteBool(last);
  slice.buffer.WriteBytes(frame.bytes.data() + frame.sent, size);
  slice.buffer.Seek(0);
  QueuePacket(std::move(slice));
  frame.sent += size;
  if (last) {
    // A frame counts with its full size until its last slice is queued. The subtraction must
    // precede pop_front, which destroys the frame that the reference names.
    queuedFrameBytes_ -= frame.Size();
    frames_.pop_front();
    --queuedFrames_;
  }
  return true;
}

// Sends the queued frames before a stream restart, waiting for the window up to the drain limit.
// The limit is checked only when no slice could go out.
void SenderSession::DrainFrames() {
  const uint64_t start = platform_.clock();
  while (!frames_.empty()) {
    if (SendSlice(false)) continue;
    if (!running_ || linkGone_ || platform_.clock() - start >= options_.restartDrainLimitNs) break;
    if (!platform_.pause(1)) break;
  }
  if (frames_.empty()) return;
  // Half a frame would corrupt the viewer's next one, so a frame already begun is finished
  // regardless of the window. Frames not begun are dropped; their tiles were committed to
  // the cache index but never reached the viewer, so the index starts over.
  const EncodedFrame* begun = frames_.front()->sent > 0 ? frames_.front().get() : nullptr;
  while (begun != nullptr && !frames_.empty() && frames_.front().get() == begun) SendSlice(true);
  // Counted after the begun frame was finished and popped, so it covers only frames of which
  // nothing was sent.
  const size_t dropped = frames_.size();
  frames_.clear();
  queuedFrameBytes_ = 0;
  queuedFrames_ = 0;
  cache_.Clear();
  SENDER_LOG(kLogWarning, "Stream restart: the window did not open, %u queued frames dropped%s",
             static_cast<unsigned>(dropped), begun != nullptr ? " (the frame begun was finished)" : "");
}

// Reads params_ and screen_, so callers set both before announcing.
void SenderSession::QueueStreamAnnouncement(uint8_t captureFlag, const std::vector<ScreenInfo>& screens) {
  InitStreamResPacket announcement;
  announcement.params = params_;
  announcement.cursorColorLevels = static_cast<uint8_t>(kCursorColourLevels);
  announcement.screenIndex = static_cast<uint8_t>(screen_);
  announcement.captureFlag = captureFlag;
  announcement.screens = screens;
  QueuePacket(SerializePacket(announcement));
}

// Rebuilds capturer and encoder and announces the stream. A negative screen keeps the current
// choice.
void SenderSession::ReinitStreamer(int32_t screen) {
  if (!streaming_ || !running_) return;
  const StreamRequest request = TakeStreamRequest();
  // With a request pending the exchange is skipped; the flag is then cleared at the end of the
  // rebuild.
  const bool asked = request.pending || streamRestart_.exchange(false);
  if (request.pending) {
    if (request.clearCache) cache_.Clear();
    params_ = request.params;
    screen_ = request.screen;
  }

  streamScreens_->EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = streamScreens_->GetScreens();
  const auto count = static_cast<int32_t>(screens.size());
  int32_t chosen = screen < 0 ? screen_ : screen;
  if (screen >= count) {
    SENDER_LOG(kLogWarning, "Screen choice %d is not in the screen list (%d), ignored", screen, count);
    // A bad choice alone leaves the running stream untouched; if a restart was also asked for, it
    // proceeds with the current screen.
    if (!asked) return;
    chosen = screen_;
  }
  if (chosen >= count && count > 0) {
    SENDER_LOG(kLogWarning, "Screen %d is gone, streaming screen 0", chosen);
    chosen = 0;
  }
  // With no screens at all the index stays out of range, so an empty record is used and no
  // capturer is created.
  const ScreenInfo info = chosen < count ? screens[static_cast<size_t>(chosen)] : ScreenInfo{};
  SENDER_LOG(kLogInfo, "Reiniting streamer for screen %d (%d, %d, %d, %d)", chosen, info.x, info.y, info.width,
             info.height);

  // Frames of the old stream must be sent or dropped before the announcement, since the viewer
  // would otherwise meet them after it.
  DrainFrames();
  if (capturer_) capturer_->Shutdown();
  capturer_.reset();
  encoder_.reset();

  SENDER_LOG(kLogInfo, "Streaming params: cpdc=%d, c=%d, l=%d, cs=%d, v=%d", kCursorColourLevels, params_.chromaLevels,
             params_.lumaLevels, params_.chromaSubsampling ? 1 : 0, params_.vp8Mode ? 1 : 0);
  screen_ = chosen;
  screenInfo_ = info;
  if (chosen < count) {
    capturer_ = platform_.createCapturer(chosen);
  } else {
    SENDER_LOG(kLogWarning, "No screen to stream");
  }
  QueueStreamAnnouncement(capturer_ && capturer_->IsDesktopDuplication() ? 1 : 0, screens);
  announced_ = true;
  if (capturer_ && !params_.vp8Mode) {
    // The encoder takes the frame size from the capturer, which is what it will be fed.
    ScreenInfo coded = info;
    const ScreenInfo frame = capturer_->GetFrameInfo();
    coded.width = frame.width;
    coded.height = frame.height;
    encoder_ = VideoEncoder::Create(coded, static_cast<int32_t>(capturer_->GetRowPitch()), cache_, params_,
                                    options_.encoder);
    // The viewer keeps its picture when parameters, screen and list repeat, so the first
    // frame must not rely on the new encoder's all-zero previous pixels.
    if (encoder_) encoder_->RefreshEveryTile();
  }
  PublishScreenOrigin(screens);
  streamRestart_ = false;
  capturerRestart_ = false;
  listener_.OnScreenSelected(screen_);
}

// Replaces only the capturer; the encoder, cache and queued frames live on, so the stream
// continues where it was.
void SenderSession::ReinitCapturer() {
  // Nothing to restart before the first stream was announced.
  if (!streaming_ || !running_ || !announced_) return;
  if (capturer_) capturer_->Shutdown();
  capturer_.reset();
  streamScreens_->EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = streamScreens_->GetScreens();
  if (screen_ >= static_cast<int32_t>(screens.size()) || !encoder_) {
    // The screen is gone, or there was no stream to keep: a whole new one.
    streamRestart_ = true;
    // With -1 the current screen is kept if it still exists, otherwise screen 0 is taken.
    ReinitStreamer(-1);
    return;
  }
  const ScreenInfo& info = screens[static_cast<size_t>(screen_)];
  SENDER_LOG(kLogInfo, "Reiniting capturer for screen %d (%d, %d, %d, %d)", screen_, info.x, info.y, info.width,
             info.height);
  capturer_ = platform_.createCapturer(screen_);
  QueueStreamAnnouncement(capturer_ && capturer_->IsDesktopDuplication() ? 1 : 0, screens);
  if (capturer_) {
    const ScreenInfo frame = capturer_->GetFrameInfo();
    // The kept encoder was created for one frame size, so a capturer with another size needs a
    // whole new stream.
    if (frame.width != encoder_->Screen().width || frame.height != encoder_->Screen().height) streamRestart_ = true;
  }
  capturerRestart_ = false;
  listener_.OnScreenSelected(screen_);
}

}  // namespace torvix
