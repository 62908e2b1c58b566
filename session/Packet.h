#pragma once
// The message framework of a session: every message is one type byte followed by the
// packet's fields (big-endian, see codec/PacketBuffer.h).
//
// Contract:
// - Packet objects are built on the stack by the code that sends or receives them and own
//   their variable parts. To send, SerializePacket turns one into a QueuedMessage (one block
//   of exactly GetSize bytes); the send queue owns and frees it after sending.
// - To receive, ReadPacket checks the type byte and hands the packet a read-only view over
//   the rest of the message; Deserialize reads only inside that view and returns false for a
//   message that is too short or whose length fields overrun it. Bytes after the fields of a
//   fixed packet are ignored.
// - A packet whose notCounted flag is set is left out of the sender's congestion counting:
//   ECNPacket (acknowledgements never count) and InitPacket (the viewer resets its meter on
//   it and never acknowledges it, so counting it would leave a unit in flight for good).
#include <cstddef>
#include <cstdint>

#include "codec/PacketBuffer.h"

namespace torvix {

namespace packet_type {
inline constexpr uint8_t kInit = 0;
inline constexpr uint8_t kInitStreamRequest = 4;
inline constexpr uint8_t kInitStreamResponse = 5;
inline constexpr uint8_t kMouse = 6;
inline constexpr uint8_t kEndSession = 7;  // no fields; never sent by this program
inline constexpr uint8_t kMouseEvent = 8;
inline constexpr uint8_t kMouseWheel = 9;
inline constexpr uint8_t kKeyboardEvent = 10;
inline constexpr uint8_t kReverseDirection = 11;
inline constexpr uint8_t kEcn = 13;
inline constexpr uint8_t kCursorImage = 14;
inline constexpr uint8_t kAccess = 15;
inline constexpr uint8_t kClipboardText = 16;
inline constexpr uint8_t kElevate = 17;
inline constexpr uint8_t kTransferData = 20;  // file-transfer records to the end
inline constexpr uint8_t kTransferStart = 21;
inline constexpr uint8_t kTransferAck = 22;
inline constexpr uint8_t kPathRequest = 25;
inline constexpr uint8_t kPathResponse = 26;
inline constexpr uint8_t kCreateFolder = 27;
inline constexpr uint8_t kIgnored = 31;  // ignored by the viewer; never sent
inline constexpr uint8_t kDeviceSessionRequest = 32;
inline constexpr uint8_t kDeviceSessionCancel = 33;
inline constexpr uint8_t kKeepAlive = 35;
inline constexpr uint8_t kCongestionControlInfo = 36;
inline constexpr uint8_t kFrameSlice = 37;
inline constexpr uint8_t kResetMeter = 64;  // no fields; the viewer resets its meter
inline constexpr uint8_t kCameraStreamSize = 65;  // device: u32 width, u32 height
inline constexpr uint8_t kCameraChunk = 66;  // device: last-chunk byte, chunk to the end
inline constexpr uint8_t kPause = 67;
inline constexpr uint8_t kSketch = 68;
}  // namespace packet_type

// Largest payload of a frame slice or a file-data message, so that single messages stay
// small against the congestion window.
inline constexpr size_t kMaxSliceBytes = 16000;

class PacketPreFab : public ISerializable {
 public:
  // Set: the sending session does not count the message in its rate meter.
  uint8_t notCounted = 0;
};

struct QueuedMessage {
  PacketBuffer buffer;  // one whole message, type byte first; owned
  uint32_t flags = 0;  // the packet's notCounted flag

  bool Counted() const { return flags == 0; }
  const uint8_t* Data() const { return buffer.Data(); }
  size_t Size() const { return buffer.Size(); }
};

QueuedMessage SerializePacket(const PacketPreFab& packet);
// A message without a packet class: the type byte and `size` payload bytes.
QueuedMessage SerializeRawMessage(uint8_t type, const uint8_t* payload, size_t size, bool counted = true);

// Reads one whole received message (type byte first) into `packet`; false when the type is
// not P's or the fields do not fit the message.
template <typename P>
bool ReadPacket(const uint8_t* message, size_t length, P& packet) {
  if (message == nullptr || length < 1 || message[0] != P::kType) return false;
  PacketBuffer in = PacketBuffer::View(message + 1, length - 1);
  return packet.Deserialize(in);
}

}  // namespace torvix
