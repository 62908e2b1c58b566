/*
 * Runs the host session's lifecycle, its outgoing queue and the handling of the viewer's packets.
 * The reader thread enters through OnPacket, which feeds the rate meter and then dispatches by
 * type; handlers answer through QueuePacket, call the listener, or park work for the stream thread
 * in input_ and request_. Outgoing messages pass through one queue that SendThread empties into
 * the tunnel. The atomic running_ gates packets, pointer moves and sending, and Stop clears it
 * before it joins the threads.
 */
#include "session/SenderSession.h"

#include <chrono>

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "session/Packets.h"

#define SENDER_LOG(level, ...) ::torvix::WriteLog("SenderSession", (level), __VA_ARGS__)

namespace torvix {

// The platform parameter is moved from here, so the later initialisers read platform_ instead.
// That relies on the declaration order in the class: platform_ comes before the screen lists,
// meter_ and files_, and files_ before engine_.
SenderSession::SenderSession(ITunnelOutgoing& tunnel, SenderSessionListener& listener, SenderSessionPlatform platform,
                             SenderSessionOptions options)
    : tunnel_(tunnel),
      listener_(listener),
      platform_(std::move(platform)),
      options_(options),
      readerScreens_(platform_.makeScreenList()),
      streamScreens_(platform_.makeScreenList()),
      meter_(platform_.clock),
      files_(platform_.files != nullptr ? *platform_.files : SystemHostFileAccess()),
      engine_({.asksUser = false, .files = &files_.TransferFiles()}),
      cursorCode_(kCursorCodeBufferSize) {
  const uint64_t now = platform_.clock();
  lastInfo_ = now;
  lastCursor_ = now;
  lastPointer_ = now;

  readerScreens_->EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = readerScreens_->GetScreens();
  // Published before the mouse integrator gets this session as its listener, so the first
  // OnMouseMove can already find an origin.
  PublishScreenOrigin(screens);
  platform_.mouse->Init(this, 0);
  platform_.keyboard->Init();

  InitPacket init;
  init.elevationPossible = options_.elevationPossible;
  init.keyboardLayout = platform_.keyboard->GetLayout();
  init.screens = screens;
  init.machineName = platform_.system->GetMachineName();
  // Queued before the send thread exists and before the caller can pass in a packet, so the
  // announcement is the first message in the queue.
  QueuePacket(SerializePacket(init));

  sendThread_ = StartGuardedThread("SenderSession", [this] { SendThread(); });
  fileSendThread_ = StartGuardedThread("SenderSession", [this] { FileSendThread(); });
}

// Calls Stop again even after an explicit Stop, which the joinable checks and the exchange on
// running_ allow. The capturer belongs to the stream thread, so the caller must have joined that
// thread before destroying the session.
SenderSession::~SenderSession() {
  Stop();
  if (capturer_) capturer_->Shutdown();
}

void SenderSession::Stop() {
  // The exchange lets only the first call shut the mouse integrator down. Messages still queued
  // from here on are not sent, because SendThread checks running_ after each Pop.
  if (running_.exchange(false)) platform_.mouse->Shutdown();
  outgoing_.Stop();
  if (sendThread_.joinable()) sendThread_.join();
  // Both joins come before transferLock_ is taken: the file send thread takes that lock too, and
  // joining it while holding the lock could wait forever.
  if (fileSendThread_.joinable()) fileSendThread_.join();
  // Transfers still running end here: their files are closed now, not when the session goes.
  std::lock_guard<std::mutex> lock(transferLock_);
  engine_.FinishAll(TransferResult::kCancelled);
}

// The casts through uint32_t keep a negative x from spreading its sign bits into the half of y:
// (-1, 2) packs to 0x00000002FFFFFFFF, and UnpackPair gives (-1, 2) back. One 64-bit atomic thus
// never shows the x of one move with the y of another.
uint64_t SenderSession::PackPair(int32_t x, int32_t y) {
  return uint64_t{static_cast<uint32_t>(x)} | (uint64_t{static_cast<uint32_t>(y)} << 32);
}

void SenderSession::UnpackPair(uint64_t packed, int32_t& x, int32_t& y) {
  x = static_cast<int32_t>(static_cast<uint32_t>(packed));
  y = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
}

void SenderSession::PublishScreenOrigin(const std::vector<ScreenInfo>& screens) {
  const auto index = static_cast<size_t>(screen_);
  if (screen_ >= 0 && index < screens.size()) {
    // The origin is stored before the valid flag, and OnMouseMove reads them in the opposite
    // order, so a flag that has just turned true comes with its origin.
    screenOrigin_ = PackPair(screens[index].x, screens[index].y);
    originValid_ = true;
  } else {
    originValid_ = false;
  }
}

void SenderSession::OnMouseMove(int32_t x, int32_t y) {
  if (!running_ || !originValid_) return;
  int32_t originX = 0;
  int32_t originY = 0;
  UnpackPair(screenOrigin_.load(), originX, originY);
  // With the streamed screen's origin at (1920, 0), a pointer at (2000, 50) is stored as (80, 50).
  // Positions left of or above that screen come out negative. The position is stored before
  // mouseMoved_ so that a thread seeing the flag finds this move or a newer one.
  pointer_ = PackPair(x - originX, y - originY);
  mouseMoved_ = true;
}

void SenderSession::QueuePacket(QueuedMessage message) {
  // Measured before the push, which moves the message away and lets the send thread take it. A
  // counted message of 100 bytes adds 104 to the meter.
  if (message.Counted()) meter_.OnBytesSent(static_cast<uint32_t>(message.Size() + 4));
  outgoing_.Push(std::move(message));
}

void SenderSession::QueueAcknowledgements(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) QueuePacket(SerializePacket(ECNPacket{}));
}

void SenderSession::SendThread() {
  while (std::optional<QueuedMessage> message = outgoing_.Pop()) {
    if (!running_) break;
    // A refused message does not end the loop: the flag is set and the queue keeps being emptied
    // until it is stopped.
    if (!tunnel_.Send(*message)) linkGone_ = true;
  }
}

bool SenderSession::StreamRestartRequested() const {
  if (streamRestart_) return true;
  std::lock_guard<std::mutex> lock(requestMutex_);
  return request_.pending;
}

// Only the two flags are cleared. The parameters and screen stay, as OnStreamRequest compares the
// next request with them. Several requests between two takes collapse into the last one.
SenderSession::StreamRequest SenderSession::TakeStreamRequest() {
  std::lock_guard<std::mutex> lock(requestMutex_);
  StreamRequest taken = request_;
  request_.pending = false;
  request_.clearCache = false;
  return taken;
}

// ---- packets from the viewer (reader thread) ----

void SenderSession::OnPacket(const uint8_t* message, size_t length) {
  if (message == nullptr || length == 0 || !running_) return;
  const uint8_t type = message[0];
  // Runs for unknown types as well, and before the dispatch, so acknowledgements that are due
  // enter the queue ahead of the handler's reply.
  QueueAcknowledgements(meter_.OnMessageReceived(type, length));
  switch (type) {
    case packet_type::kInitStreamRequest: OnStreamRequest(message, length); break;
    case packet_type::kMouse:
    case packet_type::kMouseEvent:
    case packet_type::kMouseWheel:
    case packet_type::kKeyboardEvent: OnInputPacket(type, message, length); break;
    case packet_type::kEndSession: listener_.OnSessionEndRequested(); break;
    case packet_type::kReverseDirection: OnReverseDirectionRequest(message, length); break;
    case packet_type::kEcn: meter_.OnAck(); break;
    case packet_type::kClipboardText: OnClipboardText(message, length); break;
    case packet_type::kElevate: listener_.OnElevationRequested(); break;
    case packet_type::kTransferData: OnFileData(message, length); break;
    case packet_type::kTransferStart: OnTransferStart(message, length); break;
    case packet_type::kPathRequest: OnPathRequest(message, length); break;
    case packet_type::kCreateFolder: OnCreateFolder(message, length); break;
    case packet_type::kDeviceSessionRequest: OnDeviceSessionRequest(message, length); break;
    case packet_type::kDeviceSessionCancel:
      SENDER_LOG(kLogInfo, "Device session request cancelled");
      listener_.OnDeviceSessionCancel();
      break;
    case packet_type::kKeepAlive: OnKeepAlive(message, length); break;
    default:
      SENDER_LOG(kLogWarning, "Unknown packet received of type %d and size %d", type, static_cast<int>(length));
      break;
  }
}

void SenderSession::OnStreamRequest(const uint8_t* message, size_t length) {
  InitStreamReqPacket request;
  if (!ReadPacket(message, length, request)) {
    SENDER_LOG(kLogWarning, "Stream request of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  // Levels the tile codec cannot code (0 would divide by zero in the quantiser) are refused
  // whole; the stream goes on as it was.
  if (!request.params.LevelsValid()) {
    SENDER_LOG(kLogWarning, "Stream request with luma levels %u and chroma levels %u refused",
               request.params.lumaLevels, request.params.chromaLevels);
    return;
  }
  readerScreens_->EnumerateScreens(0);
  const size_t count = readerScreens_->GetScreens().size();
  // Positions count from zero: with two screens, 0 and 1 pass, while 2 parks no request.
  if (request.screenIndex >= count) {
    streaming_ = true;
    SENDER_LOG(kLogError, "Current screen (%d) not in screenslist (%d)", request.screenIndex, static_cast<int>(count));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(requestMutex_);
    // Compared before the parameters are overwritten, and never reset here: a change from A to B
    // and back to A before the stream thread takes the request still clears the cache.
    if (!(request.params == request_.params)) request_.clearCache = true;
    request_.params = request.params;
    request_.screen = request.screenIndex;
    request_.pending = true;
  }
  // Only now: a stream thread that sees the session streaming must also find the request.
  streaming_ = true;
}

// Turns the four input packets into one InputEvent and queues it for the stream thread. Fields may
// be copied from a failed read, but the single check of ok after the switch keeps such an event
// out of the queue.
void SenderSession::OnInputPacket(uint8_t type, const uint8_t* message, size_t length) {
  InputEvent event;
  event.kind = type;
  bool ok = false;
  switch (type) {
    case packet_type::kMouse: {
      MousePacket p;
      ok = ReadPacket(message, length, p);
      event.x = p.x;
      event.y = p.y;
      break;
    }
    case packet_type::kMouseEvent: {
      MouseEventPacket p;
      ok = ReadPacket(message, length, p);
      // The button means something only after a successful read, so ok is tested first; a
      // truncated packet goes on to the common warning below. Buttons 0 to 2 pass.
      if (ok && p.button > 2) {
        SENDER_LOG(kLogWarning, "Mouse event for button %u dropped", p.button);
        return;
      }
      event.code = p.button;
      event.down = p.down;
      event.x = p.x;
      event.y = p.y;
      break;
    }
    case packet_type::kMouseWheel: {
      MouseWheelPacket p;
      ok = ReadPacket(message, length, p);
      event.x = p.delta;
      break;
    }
    // Stands for the keyboard event, the one type left of those OnPacket sends here. A new input
    // type needs its own case, or it would be read as a key.
    default: {
      KeyboardEventPacket p;
      ok = ReadPacket(message, length, p);
      event.down = p.down;
      event.code = p.virtualKey;
      event.extended = p.extended;
      event.textMode = p.textMode;
      event.text = p.text;
      break;
    }
  }
  if (!ok) {
    SENDER_LOG(kLogWarning, "Input packet of type %d and size %d dropped: truncated", type, static_cast<int>(length));
    return;
  }
  input_.Push(event);
}

void SenderSession::OnClipboardText(const uint8_t* message, size_t length) {
  ClipboardTextPacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Clipboard text of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  IClipboardIntegrator& clipboard = *platform_.clipboard;
  // With no local text there is nothing to compare, and the viewer's text is set straight away.
  if (clipboard.HasText()) {
    // An empty local text is left alone, and an equal one needs no writing (and no echo). A
    // clipboard that another program holds just now is neither: the text is set.
    const std::optional<std::string> local = clipboard.ReadText(kClipboardReadLimit);
    if (local && (local->empty() || *local == packet.text)) return;
  }
  // Set first: the change this causes reaches the stream thread as a clipboard event, which
  // must find the flag. A text the clipboard refused causes no event.
  clipboardEcho_ = true;
  if (!clipboard.SetText(packet.text.data(), packet.text.size())) {
    clipboardEcho_ = false;
    SENDER_LOG(kLogWarning, "The viewer's clipboard text could not be set");
  }
}

void SenderSession::OnReverseDirectionRequest(const uint8_t* message, size_t length) {
  ReverseDirectionPacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Reverse direction request of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  SENDER_LOG(kLogInfo, "Received reverse direction request");
  listener_.OnReverseDirection(packet.started, packet.displayName, packet.picture);
}

void SenderSession::OnDeviceSessionRequest(const uint8_t* message, size_t length) {
  DeviceSessionRequestPacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Device session request of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  // The listener gets references into the local packet, which ends with this function, so it must
  // copy what it keeps.
  listener_.OnDeviceSessionRequest(packet.firstLink, packet.secondLink, packet.token);
  SENDER_LOG(kLogInfo, "Received device session request");
}

void SenderSession::OnKeepAlive(const uint8_t* message, size_t length) {
  KeepAlivePacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Keep-alive of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  // A reply goes to the meter and is not answered; otherwise two ends answering each other would
  // never stop.
  if (packet.IsReply()) {
    meter_.OnProbeReply();
    return;
  }
  KeepAlivePacket reply;
  reply.value = 1;
  QueuePacket(SerializePacket(reply));
}

}  // namespace torvix
