// The host's end of a remote session: announces this machine (InitPacket), streams the
// screen the viewer asks for under congestion control, sends the cursor picture and
// position, applies the viewer's keyboard input (and its mouse input while the local user
// is idle), exchanges clipboard text, serves file transfers and passes the session-level
// requests (end, elevation, reversal, device session, screen choice) to its listener.
//
// Threads, and what each of them calls:
// - The caller's packet reader (the shell's channel reader): OnPacket. It never waits for
//   the stream: a stream request is checked there and parked in a small slot that the
//   stream thread takes, so acknowledgements behind it are always read.
// - The caller's stream thread: Tick, ReinitStreamer, ReinitCapturer, the restart queries,
//   SetAccess, TakeClipboardEcho. That thread alone touches the capturer, the encoder, the
//   frames waiting to be sliced and the cursor coding; they need no lock.
// - The window thread (the low-level mouse hook) and the stream thread (injected moves):
//   OnMouseMove. The pointer and the streamed screen's origin are atomics.
// - Any thread: QueuePacket, Access.
// - The session's own send thread hands every queued message to the tunnel in order; its
//   file send thread scans and fills file data. Both run inside the crash guard.
//
// Call order: construct (the InitPacket is queued at once and the mouse integrator is
// initialised with this session as its listener) → the caller starts its packet reader and,
// once the session is established, its stream thread → ... → the caller stops and joins both
// → Stop → destroy. Stop clears the mouse integrator's listener, ends a restart that still
// waits for the window at once, joins the session's threads and ends the transfers still
// running (their files closed).
//
// Files: the viewer's folder requests are answered on the packet reader through the file
// access; its transfers run in the session's own file-transfer engine (no user: conflicts
// are reported to the viewer, which asks there). One transfer lock around every call of the
// engine, taken by the packet reader (file data, transfer starts) and the file send thread
// (counting, filling messages).
//
// Ownership: the tunnel, the listener, the integrators and the file access are the caller's
// and outlive the session; the session owns its capturer, encoder, tile cache index, screen
// lists and transfer engine.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/CursorImageCoding.h"
#include "codec/EncodingParams.h"
#include "codec/MotionSearch.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoEncoder.h"
#include "core/BlockingQueue.h"
#include "core/ScreenInfo.h"
#include "platform/IClipboardIntegrator.h"
#include "platform/IKeyboardIntegrator.h"
#include "platform/IMouseIntegrator.h"
#include "platform/IScreenCapturer.h"
#include "platform/IScreenIntegrator.h"
#include "platform/ISystemInformation.h"
#include "platform/IWindowIntegrator.h"
#include "session/FileTransferManager.h"
#include "session/HostFileAccess.h"
#include "session/Packet.h"
#include "session/RateMeter.h"
#include "session/Tunnel.h"

namespace torvix {

// Called on the packet reader thread, except OnScreenSelected (stream thread). The texts and
// the picture are the partner's, checked for their packet's bounds only.
class SenderSessionListener {
 public:
  virtual void OnDeviceSessionRequest(const std::string& firstLink, const std::string& secondLink,
                                      const std::array<uint8_t, 16>& token) = 0;
  virtual void OnDeviceSessionCancel() = 0;
  virtual void OnSessionEndRequested() = 0;
  virtual void OnElevationRequested() = 0;
  // `identityGiven`: the partner has started a reversal and name and picture are its
  // identity; otherwise it asks this side to start one with its own identity.
  virtual void OnReverseDirection(bool identityGiven, const std::string& name, const std::vector<uint8_t>& picture) = 0;
  virtual void OnScreenSelected(int32_t screen) = 0;

 protected:
  ~SenderSessionListener() = default;
};

// What the session reaches the machine through; in the product the Windows integrators.
struct SenderSessionPlatform {
  // One screen list per thread that lists screens: the session makes one for its packet
  // reader (also used by the constructor) and one for its stream thread.
  std::function<std::unique_ptr<IScreenIntegrator>()> makeScreenList;
  IMouseIntegrator* mouse = nullptr;
  IKeyboardIntegrator* keyboard = nullptr;
  IWindowIntegrator* window = nullptr;
  IClipboardIntegrator* clipboard = nullptr;
  ISystemInformation* system = nullptr;
  // A ready capturer of the screen at that list position, or null (may block for a while).
  std::function<std::unique_ptr<IScreenCapturer>(int32_t screen)> createCapturer;
  // The files the viewer's folder requests and transfers reach; none: the machine's own.
  IHostFileAccess* files = nullptr;
  // Steady clock, nanoseconds.
  std::function<uint64_t()> clock;
  // Pauses the stream thread while a restart waits for the window to take the last slices;
  // false when the caller is ending (the wait then ends at once).
  std::function<bool(uint32_t milliseconds)> pause;
};

struct SenderSessionOptions {
  // The background process is no service and this process is not elevated.
  bool elevationPossible = false;
  // Capture attempts at least this far apart, besides the spacing of produced frames: an
  // unchanged screen under the GDI capturer yields pixels at every attempt.
  uint64_t captureAttemptSpacingNs = 8000000;
  // How long a stream restart waits for the window to take the frames still queued.
  uint64_t restartDrainLimitNs = 2000000000;
  VideoEncoder::Options encoder;
};

class SenderSession final : public IMouseListener, public ITunnelIncoming {
 public:
  // Timing of the pipeline.
  static constexpr uint64_t kInfoIntervalNs = 2501000000;
  static constexpr uint64_t kCursorIntervalNs = 101000000;
  static constexpr uint64_t kPointerIntervalNs = 17000000;
  static constexpr uint64_t kFrameSpacingNs = 8000000;
  static constexpr int64_t kIdleForInputMs = 2000;
  static constexpr size_t kMaxListingPacket = 999999;
  static constexpr size_t kClipboardReadLimit = 999900;

  SenderSession(ITunnelOutgoing& tunnel, SenderSessionListener& listener, SenderSessionPlatform platform,
                SenderSessionOptions options);
  ~SenderSession();
  SenderSession(const SenderSession&) = delete;
  SenderSession& operator=(const SenderSession&) = delete;

  // Packet reader.
  void OnPacket(const uint8_t* message, size_t length) override;

  // Hook and injected moves.
  void OnMouseMove(int32_t x, int32_t y) override;
  void OnMouseButton(int, bool, int32_t, int32_t) override {}
  void OnMouseWheel(int32_t) override {}

  // Any thread: counts the message (unless it is marked not counted) and queues it.
  void QueuePacket(QueuedMessage message);

  // Stream thread: one round of the pipeline (congestion report, input, cursor, pointer,
  // probe, capture, one slice). Nothing happens before the viewer asked for a stream.
  void Tick();
  // Stream thread: a new stream on `screen` (a position in the screen list), or on the
  // current one for -1. A screen outside the list is ignored when nothing else asked for a
  // restart; a current screen that is gone falls back to screen 0. Waits (bounded) for the
  // window to take the frames still queued.
  void ReinitStreamer(int32_t screen);
  // Stream thread: a new capturer for the current screen; encoder and tile cache stay.
  void ReinitCapturer();
  // Stream thread: the viewer asked for a stream, or the stream must be rebuilt.
  bool StreamRestartRequested() const;
  bool CapturerRestartRequested() const { return capturerRestart_.load(); }
  // Stream thread: whether the input desktop is reachable (no capture without it).
  void SetAccess(bool access) { access_ = access; }
  bool Access() const { return access_.load(); }
  // Stream thread: true (and cleared) when the last local clipboard change was this
  // session's own writing of the viewer's text.
  bool TakeClipboardEcho() { return clipboardEcho_.exchange(false); }
  IClipboardIntegrator& Clipboard() { return *platform_.clipboard; }

  void Stop();

 private:
  struct InputEvent {
    uint8_t kind = 0;  // the packet type: mouse, mouse event, wheel or keyboard
    uint32_t code = 0;  // button or virtual key
    bool down = false;
    bool extended = false;
    bool textMode = false;
    std::array<char16_t, 10> text{};
    int32_t x = 0;  // or the wheel delta
    int32_t y = 0;
  };
  // A stream request from the viewer, checked on the reader and taken by the stream thread.
  struct StreamRequest {
    EncodingParams params;  // of the last accepted request (the current ones before any)
    uint8_t screen = 0;
    bool pending = false;
    bool clearCache = false;  // some request since the last take changed the parameters
  };

  // Packet handlers (reader thread).
  void OnStreamRequest(const uint8_t* message, size_t length);
  void OnClipboardText(const uint8_t* message, size_t length);
  void OnReverseDirectionRequest(const uint8_t* message, size_t length);
  void OnDeviceSessionRequest(const uint8_t* message, size_t length);
  void OnKeepAlive(const uint8_t* message, size_t length);
  void OnInputPacket(uint8_t type, const uint8_t* message, size_t length);
  void OnFileData(const uint8_t* message, size_t length);
  void OnTransferStart(const uint8_t* message, size_t length);
  void OnPathRequest(const uint8_t* message, size_t length);
  void OnCreateFolder(const uint8_t* message, size_t length);
  void SendListing(uint8_t errorCode, const std::string& path, std::vector<PathStruct>& entries);

  // Stream thread.
  void ApplyInput(int64_t idleMs);
  void SendCursor(const MouseState& mouse, uint64_t now);
  void Capture(const MouseState& mouse, uint64_t now);
  // One slice of the front frame within the window (or, `ignoreWindow`, regardless of it);
  // true when a slice was queued.
  bool SendSlice(bool ignoreWindow);
  void DrainFrames();
  void QueueStreamAnnouncement(uint8_t captureFlag, const std::vector<ScreenInfo>& screens);
  void PublishScreenOrigin(const std::vector<ScreenInfo>& screens);
  StreamRequest TakeStreamRequest();

  // Session threads.
  void SendThread();
  void FileSendThread();
  void SendFileData();

  void QueueAcknowledgements(uint32_t count);
  static uint64_t PackPair(int32_t x, int32_t y);
  static void UnpackPair(uint64_t packed, int32_t& x, int32_t& y);

  ITunnelOutgoing& tunnel_;
  SenderSessionListener& listener_;
  const SenderSessionPlatform platform_;
  const SenderSessionOptions options_;

  std::unique_ptr<IScreenIntegrator> readerScreens_;  // packet reader (and the constructor)
  std::unique_ptr<IScreenIntegrator> streamScreens_;  // stream thread
  RateMeter meter_;
  IHostFileAccess& files_;
  std::mutex transferLock_;  // around every call of the transfer engine
  FileTransferManager engine_;  // guarded by transferLock_

  std::atomic<bool> running_{true};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> access_{true};
  std::atomic<bool> streamRestart_{false};  // the stream must be rebuilt (besides requests)
  std::atomic<bool> capturerRestart_{false};
  std::atomic<bool> clipboardEcho_{false};
  std::atomic<bool> mouseMoved_{true};
  std::atomic<bool> linkGone_{false};  // the tunnel refused a message: nothing arrives any more
  // What the file send thread must know of the screen pipeline.
  std::atomic<uint32_t> queuedFrames_{0};
  std::atomic<bool> captureActive_{false};  // a stream captures (access, encoder, no restart)
  std::atomic<bool> readyToCapture_{false};
  // The streamed screen's origin (valid when the screen number is in the list) and the last
  // local pointer position relative to it, each pair packed into one 64-bit value.
  std::atomic<uint64_t> screenOrigin_{0};
  std::atomic<bool> originValid_{false};
  std::atomic<uint64_t> pointer_{0};

  mutable std::mutex requestMutex_;
  StreamRequest request_;  // guarded by requestMutex_

  // Stream thread only.
  ColorCube cursorCube_{kCursorColourLevels};
  CursorCodingParams cursorParams_;
  std::vector<uint8_t> cursorCode_;
  std::unique_ptr<IScreenCapturer> capturer_;
  std::unique_ptr<VideoEncoder> encoder_;
  TileCacheIndex cache_;
  EncodingParams params_;
  int32_t screen_ = 0;
  ScreenInfo screenInfo_;
  std::deque<std::unique_ptr<EncodedFrame>> frames_;  // coded frames waiting to be sliced
  uint64_t queuedFrameBytes_ = 0;
  MouseState savedMouse_;
  ForegroundWindowRecord savedWindow_;
  uint64_t lastCursorHandle_ = ~uint64_t{0};
  bool lastActive_ = false;
  uint64_t lastInfo_ = 0;
  uint64_t lastCursor_ = 0;
  uint64_t lastPointer_ = 0;
  uint64_t lastFrame_ = 0;
  uint64_t lastAttempt_ = 0;
  bool announced_ = false;  // a stream was announced (there is something to restart)

  BlockingQueue<InputEvent> input_;
  BlockingQueue<QueuedMessage> outgoing_;
  std::thread sendThread_;
  std::thread fileSendThread_;
};

}  // namespace torvix
