#include "session/DeviceReceiverSession.h"

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "session/Packets.h"

#define DEVICE_LOG(level, ...) ::torvix::WriteLog("DeviceReceiverSession", (level), __VA_ARGS__)

namespace torvix {

namespace {

bool UsableSide(uint32_t side) { return side >= 1 && side <= uint32_t(Vp8DecoderContext::kMaxSide); }

void DropTruncated(const char* what, size_t length) {
  DEVICE_LOG(kLogWarning, "%s of %u bytes dropped: truncated", what, static_cast<unsigned>(length));
}

}  // namespace

DeviceReceiverSession::DeviceReceiverSession(DeviceReceiverSessionListener& listener, ITunnelOutgoing& tunnel)
    : listener_(listener), tunnel_(tunnel) {
  sendThread_ = StartGuardedThread("DeviceReceiverSession", [this] { SendThread(); });
}

DeviceReceiverSession::~DeviceReceiverSession() { Stop(); }

void DeviceReceiverSession::Stop() {
  stop_ = true;
  outgoing_.Stop();
  if (sendThread_.joinable()) sendThread_.join();
  while (outgoing_.TryPop()) {
  }
}

// ---- sending ----

void DeviceReceiverSession::QueuePacket(QueuedMessage message) {
  if (message.Size() == 0 || stop_) return;
  outgoing_.Push(std::move(message));
}

void DeviceReceiverSession::SendThread() {
  while (std::optional<QueuedMessage> message = outgoing_.Pop()) {
    if (stop_) break;
    // A message the tunnel refuses is dropped: the process ends when its channel is gone.
    tunnel_.Send(*message);
  }
}

// ---- receiving ----

void DeviceReceiverSession::OnPacket(const uint8_t* message, size_t length) {
  if (message == nullptr || length == 0) {
    DEVICE_LOG(kLogWarning, "Empty message dropped");
    return;
  }
  const uint8_t type = message[0];
  switch (type) {
    case packet_type::kKeepAlive: OnKeepAlive(message, length); break;
    case packet_type::kCameraStreamSize: OnStreamSize(message, length); break;
    case packet_type::kCameraChunk: OnChunk(message, length); break;
    default: break;  // the device's own acknowledgements included: nothing is counted here
  }
  // After a probe's reply, so that the device sees the reply first.
  if (type != packet_type::kEcn && type != packet_type::kResetMeter) QueuePacket(SerializePacket(ECNPacket{}));
}

void DeviceReceiverSession::OnKeepAlive(const uint8_t* message, size_t length) {
  KeepAlivePacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Keep-alive", length);
  if (packet.IsReply()) {
    meter_.OnProbeReply();
    return;
  }
  KeepAlivePacket reply;
  reply.value = 1;
  QueuePacket(SerializePacket(reply));
}

void DeviceReceiverSession::OnStreamSize(const uint8_t* message, size_t length) {
  PacketBuffer in = PacketBuffer::View(message + 1, length - 1);
  uint32_t width = 0;
  uint32_t height = 0;
  if (!ReadCameraStreamSize(in, width, height)) return DropTruncated("Stream information", length);

  // Every announcement starts over: the old decoder goes, and with it an unfinished picture.
  decoder_.Close();
  streamStarted_ = false;
  droppingPicture_ = false;
  decodeFailureLogged_ = false;
  width_ = 0;
  height_ = 0;
  // Both sides are checked before anything is sized by them.
  if (!UsableSide(width) || !UsableSide(height)) {
    DEVICE_LOG(kLogWarning, "Camera stream of %u x %u pixels refused", width, height);
    return;
  }
  if (!decoder_.Init("VP80", static_cast<int>(width), static_cast<int>(height), 0, 0)) {
    DEVICE_LOG(kLogWarning, "No decoder for the camera stream of %u x %u pixels (error %d)", width, height,
               decoder_.LastError());
    return;
  }
  width_ = static_cast<int32_t>(width);
  height_ = static_cast<int32_t>(height);
  streamStarted_ = true;
  listener_.OnStreamStarted(width_, height_);
}

void DeviceReceiverSession::DropPicture(const char* why) {
  decoder_.DropCollected();
  droppingPicture_ = true;
  DEVICE_LOG(kLogWarning, "Camera picture dropped: a chunk %s", why);
}

void DeviceReceiverSession::OnChunk(const uint8_t* message, size_t length) {
  PacketBuffer in = PacketBuffer::View(message + 1, length - 1);
  bool last = false;
  const uint8_t* chunk = nullptr;
  size_t chunkSize = 0;
  if (!ReadCameraChunk(in, last, chunk, chunkSize)) return DropTruncated("Picture chunk", length);

  if (!droppingPicture_) {
    if (!streamStarted_) {
      DropPicture("came without a usable stream information");
    } else if (!decoder_.Append(chunk, chunkSize)) {
      DropPicture("would overflow the picture buffer");
    }
  }
  if (!last) return;

  if (droppingPicture_) {
    // The picture ends here undecoded; the next one starts afresh.
    droppingPicture_ = false;
  } else {
    const size_t collected = decoder_.CollectedBytes();
    if (!decoder_.DecodeCollected() && !decodeFailureLogged_) {
      decodeFailureLogged_ = true;
      DEVICE_LOG(kLogWarning, "Camera picture of %u bytes not decoded (error %d); the previous one stays",
                 static_cast<unsigned>(collected), decoder_.LastError());
    }
  }
  // Also after a picture that could not be decoded: the window shows the previous one again.
  if (streamStarted_) listener_.OnFrame(decoder_.Output(), width_, height_);
}

}  // namespace torvix
