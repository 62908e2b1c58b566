/*
 * Connects the viewer's session to the tunnel in both directions. OnPacket picks a handler by the
 * first byte of each message; most handlers parse it into a packet struct, drop it if that fails,
 * and pass the content to the listener, the clipboard or the rate meter. Everything sent goes
 * through SendPacket into one queue, which SendThread empties into the tunnel. The meter sits on
 * both paths: SendPacket counts what leaves, and CountReceived turns what arrives into
 * acknowledgements for the partner. Stream requests start from the last announced state, read as a
 * copy under its own lock.
 */
#include "session/ReceiverSession.h"

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "session/Packets.h"

#define RECEIVER_LOG(level, ...) ::torvix::WriteLog("ReceiverSession", (level), __VA_ARGS__)

namespace torvix {

namespace {
FileTransferManager::Options EngineOptions(ITransferFileSystem* files) {
  FileTransferManager::Options options;
  options.asksUser = true;
  options.files = files;
  return options;
}
}  // namespace

// Members are initialised in the order of their declaration, so platform_ is complete when meter_
// and engine_ read it. They must read the member, since the parameter of nearly the same name has
// been moved from by then.
ReceiverSession::ReceiverSession(ITunnelOutgoing& tunnel, ReceiverSessionListener& listener,
                                 ReceiverSessionPlatform platform, ReceiverSessionOptions options)
    : tunnel_(tunnel),
      listener_(listener),
      platform_(std::move(platform)),
      options_(options),
      meter_(platform_.clock),
      engine_(EngineOptions(platform_.files)),
      cursorCube_(std::make_unique<ColorCube>(kCursorColourLevels)) {
  // The threads start in the body, not in the initialiser list, because their loops use the queue,
  // the meter and the engine at once.
  sendThread_ = StartGuardedThread("ReceiverSession", [this] { SendThread(); });
  fileSendThread_ = StartGuardedThread("ReceiverSession", [this] { FileSendThread(); });
  // The file-data thread is already running and may be inside the engine, so the listener is set
  // under the lock.
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  engine_.SetListener(this);
}

ReceiverSession::~ReceiverSession() { Stop(); }

// The destructor calls this again after an explicit Stop; the joinable checks then skip threads
// that are already joined. running_ ends the file-data loop at its next check. stop_ is set before
// the queue is stopped, so a message that Pop still hands out is discarded instead of sent.
void ReceiverSession::Stop() {
  running_ = false;
  stop_ = true;
  outgoing_.Stop();
  if (sendThread_.joinable()) sendThread_.join();
  if (fileSendThread_.joinable()) fileSendThread_.join();
}

// ---- sending ----

void ReceiverSession::SendPacket(QueuedMessage message) {
  // Leaving before the meter is touched keeps an empty message from being counted as 4 bytes.
  if (message.Size() == 0) return;
  // Counted before it is queued: once queued, the message can be sent and acknowledged by other
  // threads, and the meter ignores an acknowledgement while nothing is in flight. A message of
  // 4092 bytes counts as 4096, exactly one unit.
  if (message.Counted()) meter_.OnBytesSent(static_cast<uint32_t>(message.Size() + 4));
  outgoing_.Push(std::move(message));
}

void ReceiverSession::SendThread() {
  while (std::optional<QueuedMessage> message = outgoing_.Pop()) {
    if (stop_) break;
    // A refused message is dropped: the viewer process ends the session when its channel
    // is gone.
    tunnel_.Send(*message);
  }
}

void ReceiverSession::CountReceived(uint8_t type, size_t length) {
  // The meter only returns a number and has released its lock by now, so SendPacket can enter it
  // again. Each ECNPacket settles one unit at the partner, hence one packet per unit: an
  // acknowledged message of 12288 bytes yields at least three.
  const uint32_t acks = meter_.OnMessageReceived(type, length);
  for (uint32_t i = 0; i < acks; ++i) SendPacket(SerializePacket(ECNPacket{}));
}

void ReceiverSession::SendStreamRequest(const EncodingParams& params, uint8_t screen) {
  InitStreamReqPacket request;
  request.params = params;
  request.screenIndex = screen;
  SendPacket(SerializePacket(request));
}

// ---- receiving ----

void ReceiverSession::OnPacket(const uint8_t* message, size_t length) {
  // Without a first byte there is no type to read, and length - 1 in the transfer case below would
  // wrap around.
  if (message == nullptr || length == 0) {
    RECEIVER_LOG(kLogWarning, "Empty message dropped");
    return;
  }
  const uint8_t type = message[0];
  // Comes before the dispatch so that truncated, ignored and unknown messages are acknowledged
  // too. The partner counted their bytes when sending, and they would otherwise stay in flight
  // there and use up its window.
  CountReceived(type, length);
  switch (type) {
    case packet_type::kInit: OnInit(message, length); break;
    case packet_type::kInitStreamResponse: OnStreamAnnouncement(message, length); break;
    case packet_type::kMouse: OnMousePacket(message, length); break;
    case packet_type::kEndSession: listener_.OnSessionEndRequested(); break;
    case packet_type::kReverseDirection: OnReverseDirectionPacket(message, length); break;
    // CountReceived returned nothing for this type; if acknowledgements were themselves
    // acknowledged, the two ends would keep answering each other.
    case packet_type::kEcn: meter_.OnAck(); break;
    case packet_type::kCursorImage: OnCursorImagePacket(message, length); break;
    case packet_type::kAccess: OnAccessPacket(message, length); break;
    case packet_type::kClipboardText: OnClipboardText(message, length); break;
    case packet_type::kTransferData: {
      // The engine reports events from inside this call, and their handlers take the same lock
      // again on this thread, which works only because it is recursive.
      std::lock_guard<std::recursive_mutex> lock(transferLock_);
      engine_.HandleIncoming(message + 1, length - 1);
      break;
    }
    case packet_type::kTransferAck: OnTransferAck(message, length); break;
    case packet_type::kPathResponse: OnPathResponse(message, length); break;
    case packet_type::kCreateFolder: OnCreateFolder(message, length); break;
    case packet_type::kIgnored: break;
    case packet_type::kKeepAlive: OnKeepAlive(message, length); break;
    case packet_type::kCongestionControlInfo: OnCongestionInfo(message, length); break;
    case packet_type::kFrameSlice: OnFrameSlice(message, length); break;
    case packet_type::kResetMeter: meter_.Reset(); break;
    default:
      RECEIVER_LOG(kLogWarning, "Unknown packet received of type %d and size %d", type, static_cast<int>(length));
      break;
  }
}

void ReceiverSession::DropTruncated(const char* what, size_t length) {
  RECEIVER_LOG(kLogWarning, "%s of %u bytes dropped: truncated", what, static_cast<unsigned>(length));
}

void ReceiverSession::OnMousePacket(const uint8_t* message, size_t length) {
  MousePacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Cursor position", length);
  cursorX_ = packet.x;
  cursorY_ = packet.y;
  listener_.OnCursorPosition(packet.x, packet.y, packet.flag);
}

void ReceiverSession::OnReverseDirectionPacket(const uint8_t* message, size_t length) {
  ReverseDirectionPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Reverse direction request", length);
  RECEIVER_LOG(kLogInfo, "Received reverse direction request, expecting_reverse_direction=%d",
               reverseRequested_.load() ? 1 : 0);
  // Both pointers lead into the local packet and are valid only during this call; a listener that
  // keeps the name or picture must copy it.
  listener_.OnReverseDirection(packet.started, reinterpret_cast<const uint8_t*>(packet.displayName.data()),
                               packet.displayName.size(), packet.picture.data(), packet.picture.size());
  // Only now: the window decides by the flag whether it asked for this reversal.
  reverseRequested_ = false;
}

void ReceiverSession::OnAccessPacket(const uint8_t* message, size_t length) {
  AccessPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Access state", length);
  listener_.OnStateChanged(packet.state);
}

void ReceiverSession::OnClipboardText(const uint8_t* message, size_t length) {
  ClipboardTextPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Clipboard text", length);
  IClipboardIntegrator& clipboard = *platform_.clipboard;
  if (clipboard.HasText()) {
    // An empty local text is left alone, and an equal one needs no writing (and no echo). A
    // clipboard that another program holds just now is neither: the text is set.
    const std::optional<std::string> local = clipboard.ReadText(kClipboardReadLimit);
    if (local && (local->empty() || *local == packet.text)) return;
  }
  // Set first: the clipboard change this causes reaches the window, which must find it.
  ignoreNextUpdate_ = true;
  if (!clipboard.SetText(packet.text.data(), packet.text.size())) {
    // A failed write causes no clipboard change to use up the flag. Left set, it would suppress
    // the user's next own copy.
    ignoreNextUpdate_ = false;
    RECEIVER_LOG(kLogWarning, "The partner's clipboard text could not be set");
  }
}

void ReceiverSession::OnKeepAlive(const uint8_t* message, size_t length) {
  KeepAlivePacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Keep-alive", length);
  // A reply is never answered, or one probe would bounce between the two ends without end. A value
  // of 1 marks the reply sent below.
  if (packet.IsReply()) {
    meter_.OnProbeReply();
    return;
  }
  KeepAlivePacket reply;
  reply.value = 1;
  SendPacket(SerializePacket(reply));
}

void ReceiverSession::OnCongestionInfo(const uint8_t* message, size_t length) {
  CongestionControlInfoPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Congestion information", length);
  const RateMeterSnapshot own = meter_.Snapshot();
  listener_.OnRemoteStatistics(packet.latency, packet.window, own.latency, own.window);
}

// ---- window thread ----

void ReceiverSession::SelectScreen(int32_t screenIndex) {
  // Only the low eight bits of the index go out, so it must lie between 0 and 255.
  SendStreamRequest(StreamState().params, static_cast<uint8_t>(screenIndex));
}

void ReceiverSession::RequestStream(int mode) {
  // One copy supplies both the parameters and the screen index; two separate calls could straddle
  // an announcement and mix two streams.
  const ReceiverStreamState current = StreamState();
  EncodingParams params = current.params;
  // Modes 1 and 2 ask for the same 16 levels and differ only in vp8Mode, while 0, 3 or any other
  // value gets 32 levels. Fields not assigned here, such as chromaSubsampling, keep their last
  // announced value.
  if (mode == kStreamModeStandard) {
    params.lumaLevels = params.chromaLevels = 16;
    params.vp8Mode = false;
  } else if (mode == kStreamModeVp8) {
    params.lumaLevels = params.chromaLevels = 16;
    params.vp8Mode = true;
  } else {
    params.lumaLevels = params.chromaLevels = 32;
    params.vp8Mode = false;
  }
  // Before the first announcement the index is -1, which goes out as 255 and the host refuses.
  const auto screen = static_cast<uint8_t>(current.screenIndex);
  RECEIVER_LOG(kLogInfo, "Requesting stream with params: screen=%d, cpdc=%d, c=%d, l=%d, cs=%d, v=%d", screen,
               kCursorColourLevels, params.lumaLevels, params.chromaLevels, params.chromaSubsampling ? 1 : 0,
               params.vp8Mode ? 1 : 0);
  SendStreamRequest(params, screen);
}

void ReceiverSession::RequestElevation() { SendPacket(SerializePacket(ElevatePacket{})); }

void ReceiverSession::RequestPath(uint8_t kind) {
  PathRequestPacket request;
  request.kind = kind;
  SendPacket(SerializePacket(request));
}

ReceiverStreamState ReceiverSession::StreamState() const {
  // Returns a copy, so the caller can go through the screens after the lock is released while the
  // channel reader replaces the original.
  std::lock_guard<std::mutex> lock(stateMutex_);
  return state_;
}

}  // namespace torvix
