// The viewer session's screen side (channel reader): the host's announcement, the stream
// announcements with their decoders, cursor pictures and frame assembly.
#include "codec/DecodedFrame.h"
#include "core/Log.h"
#include "session/Packets.h"
#include "session/ReceiverSession.h"

#define RECEIVER_LOG(level, ...) ::torvix::WriteLog("ReceiverSession", (level), __VA_ARGS__)

namespace torvix {

namespace {

bool SameScreens(const std::vector<ScreenInfo>& a, const std::vector<ScreenInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
        a[i].height != b[i].height) {
      return false;
    }
  }
  return true;
}

bool SideUsable(int32_t side) { return side >= 1 && side <= kMaxDecodedScreenSide; }

}  // namespace

void ReceiverSession::OnInit(const uint8_t* message, size_t length) {
  InitPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Session init", length);
  int32_t screenIndex = -1;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_.screens = packet.screens;
    screenIndex = state_.screenIndex;
  }
  elevationPossible_ = packet.elevationPossible;
  hostLayout_ = packet.keyboardLayout;
  // Both ends count from zero again: the host-side process may have been restarted.
  meter_.Reset();
  decoder_.reset();
  vp8Decoder_.reset();

  if (initSeen_) {
    // A new host-side process: it knows nothing of the transfers and listings of the old one,
    // which would never finish.
    std::lock_guard<std::recursive_mutex> lock(transferLock_);
    engine_.FinishAll(TransferResult::kOtherFailure);
    listing_.clear();
    listingOverflow_ = false;
  }
  initSeen_ = true;

  const uint64_t localLayout = platform_.keyboard->GetLayout();
  RECEIVER_LOG(kLogInfo, "Received session init: elevation_possible=%d, local_kbdlayout=%d, remote_keybdlayout=%d",
               packet.elevationPossible ? 1 : 0, static_cast<int>(static_cast<uint32_t>(localLayout)),
               static_cast<int>(static_cast<uint32_t>(hostLayout_)));
  const uint8_t keyboardMode = localLayout != hostLayout_ ? 1 : 0;
  listener_.OnSessionInit(packet.elevationPossible, packet.screens, keyboardMode,
                          reinterpret_cast<const uint8_t*>(packet.machineName.data()), packet.machineName.size());

  // The stream the viewer had before, so that a restarted host side resumes it; a screen
  // that the host no longer has would be refused, so screen 0 is asked for instead.
  if (screenIndex < 0 || static_cast<size_t>(screenIndex) >= packet.screens.size()) screenIndex = 0;
  SendStreamRequest(StreamState().params, static_cast<uint8_t>(screenIndex));
}

void ReceiverSession::OnStreamAnnouncement(const uint8_t* message, size_t length) {
  InitStreamResPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Stream announcement", length);
  const bool hasDecoder = decoder_ != nullptr || vp8Decoder_ != nullptr;
  bool changed = true;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (packet.params == lastAnnounced_ && packet.screenIndex == state_.screenIndex && hasDecoder) {
      changed = !SameScreens(packet.screens, state_.screens);
    }
    lastAnnounced_ = packet.params;
    state_.screens = packet.screens;
    state_.params = packet.params;
    state_.screenIndex = packet.screenIndex;
    state_.captureFlag = packet.captureFlag;
  }

  cursorLevels_ = packet.cursorColorLevels;
  cursorCube_ = std::make_unique<ColorCube>(cursorLevels_);
  if (!cursorCube_->IsValid()) {
    // The cursor codes address a cube of 1, 2, 4 or 8 levels only; the stream goes on
    // without cursor pictures.
    RECEIVER_LOG(kLogWarning, "Cursor colour levels %d not supported: cursor pictures are dropped", cursorLevels_);
  }

  if (changed) ReinitDecoder(packet.screens, packet.screenIndex, packet.params, packet.captureFlag);
}

void ReceiverSession::ReinitDecoder(const std::vector<ScreenInfo>& screens, int32_t screenIndex,
                                    const EncodingParams& params, uint8_t captureFlag) {
  decoder_.reset();
  vp8Decoder_.reset();
  refusedFrameWarned_ = false;
  RECEIVER_LOG(kLogInfo, "Reiniting decoder");
  RECEIVER_LOG(kLogInfo, "Streaming params: cpdc=%d, c=%d, l=%d, cs=%d, v=%d", cursorLevels_, params.lumaLevels,
               params.chromaLevels, params.chromaSubsampling ? 1 : 0, params.vp8Mode ? 1 : 0);

  // Everything here is the partner's: a stream that cannot be decoded gets no decoder, and
  // its slices are dropped until a usable announcement.
  if (screenIndex < 0 || static_cast<size_t>(screenIndex) >= screens.size()) {
    RECEIVER_LOG(kLogWarning, "Stream announced for screen %d of a list of %d: no decoder", screenIndex,
                 static_cast<int>(screens.size()));
    return;
  }
  const ScreenInfo& screen = screens[static_cast<size_t>(screenIndex)];
  if (!SideUsable(screen.width) || !SideUsable(screen.height)) {
    RECEIVER_LOG(kLogWarning, "Stream announced for a screen of %d x %d pixels: no decoder", screen.width,
                 screen.height);
    return;
  }
  if (params.vp8Mode) {
    vp8Decoder_ = std::make_unique<Vp8StreamDecoder>(screen.width, screen.height);
  } else {
    if (!params.LevelsValid()) {
      RECEIVER_LOG(kLogWarning, "Stream announced with luma levels %d and chroma levels %d: no decoder",
                   params.lumaLevels, params.chromaLevels);
      return;
    }
    decoder_ = std::make_unique<VideoDecoder>(screen, params, tileCache_);
    if (!decoder_->IsUsable()) {
      RECEIVER_LOG(kLogWarning, "No decoder for the stream of %d x %d pixels", screen.width, screen.height);
      decoder_.reset();
      return;
    }
  }
  listener_.OnStreamStarted(screenIndex, screen.width, screen.height, screens, captureFlag);
}

void ReceiverSession::OnCursorImagePacket(const uint8_t* message, size_t length) {
  CursorImagePacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Cursor picture", length);
  if (!cursorCube_->IsValid()) return;  // said once at the announcement
  std::vector<uint32_t> pixels;
  // The sides are checked before anything is allocated; a refused picture leaves the last
  // cursor as it is.
  if (!DecodeIndexRuns(packet.pixels.data(), packet.pixels.size(), packet.codeBits, packet.width, packet.height,
                       *cursorCube_, cursorParams_, pixels)) {
    RECEIVER_LOG(kLogWarning, "Cursor picture of %d x %d pixels and %d bits dropped", packet.width, packet.height,
                 packet.codeBits);
    return;
  }
  listener_.OnCursorImage(packet.width, packet.height, packet.hotSpotX, packet.hotSpotY, std::move(pixels),
                          packet.kind);
}

void ReceiverSession::OnFrameSlice(const uint8_t* message, size_t length) {
  // The slice is read in place: last-slice byte, then the slice bytes to the end.
  if (length < 2) return DropTruncated("Frame slice", length);
  const bool last = message[1] == 1;
  if (decoder_) {
    if (!decoder_->AppendInput(message + 2, length - 2) && !refusedFrameWarned_) {
      RECEIVER_LOG(kLogWarning, "Frame larger than the decoder's input of %u bytes: the frame is refused",
                   static_cast<unsigned>(decoder_->InputCapacity()));
      refusedFrameWarned_ = true;
    }
    if (!last) return;
    if (!decoder_->DecodeFrame()) {
      if (!refusedFrameWarned_) {
        RECEIVER_LOG(kLogWarning, "Frame refused by the decoder; the picture stays as it was");
        refusedFrameWarned_ = true;
      }
      return;
    }
    listener_.OnFrame(decoder_->Picture(), decoder_->ChangedRects());
    return;
  }
  if (vp8Decoder_) {
    if (last) listener_.OnFrame(vp8Decoder_->Picture(), vp8Decoder_->ChangedRects());
  }
}

}  // namespace torvix
