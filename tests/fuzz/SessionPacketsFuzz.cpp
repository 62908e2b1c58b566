// Feeds arbitrary messages to the packet readers the way a session's dispatcher does: the
// first byte picks the packet class, the rest is its body. A message that reads must write
// back to bytes that read again to the same bytes (booleans and "no text" lengths are
// normalised on the first write, so the second round is compared).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/Packets.h"

namespace {

// Takes one message through read, write, read and write again. A message the reader refuses ends
// the check quietly, since arbitrary bytes may be malformed; after that first read, each failed
// expectation aborts. The message is passed with its type byte still in front.
template <typename P>
void Check(const uint8_t* message, size_t size) {
  P packet;
  if (!torvix::ReadPacket(message, size, packet)) return;
  const torvix::QueuedMessage first = torvix::SerializePacket(packet);
  // The size a packet reports must equal the bytes it writes, and byte 0 must carry its type,
  // because the switch below chooses the class by that byte.
  if (first.Size() != packet.GetSize() || first.Data()[0] != P::kType) std::abort();
  P again;
  // This input was written by the serializer itself, so a refusal means that reader and writer
  // disagree about the format.
  if (!torvix::ReadPacket(first.Data(), first.Size(), again)) std::abort();
  const torvix::QueuedMessage second = torvix::SerializePacket(again);
  // Comparing vectors covers the length as well as the content, so a second round that is shorter
  // or longer also differs.
  const std::vector<uint8_t> a(first.Data(), first.Data() + first.Size());
  const std::vector<uint8_t> b(second.Data(), second.Data() + second.Size());
  if (a != b) std::abort();
}

}  // namespace

// Sends one message to the check for its type. The empty input is turned away first, because the
// type is read from byte 0 and the camera cases compute size - 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace torvix;
  switch (data[0]) {
    case InitPacket::kType: Check<InitPacket>(data, size); break;
    case InitStreamReqPacket::kType: Check<InitStreamReqPacket>(data, size); break;
    case InitStreamResPacket::kType: Check<InitStreamResPacket>(data, size); break;
    case MousePacket::kType: Check<MousePacket>(data, size); break;
    case MouseEventPacket::kType: Check<MouseEventPacket>(data, size); break;
    case MouseWheelPacket::kType: Check<MouseWheelPacket>(data, size); break;
    case KeyboardEventPacket::kType: Check<KeyboardEventPacket>(data, size); break;
    case ReverseDirectionPacket::kType: Check<ReverseDirectionPacket>(data, size); break;
    case ECNPacket::kType: Check<ECNPacket>(data, size); break;
    case CursorImagePacket::kType: Check<CursorImagePacket>(data, size); break;
    case AccessPacket::kType: Check<AccessPacket>(data, size); break;
    case ClipboardTextPacket::kType: Check<ClipboardTextPacket>(data, size); break;
    case ElevatePacket::kType: Check<ElevatePacket>(data, size); break;
    case TransferStartPacket::kType: Check<TransferStartPacket>(data, size); break;
    case TransferAckPacket::kType: Check<TransferAckPacket>(data, size); break;
    case PathRequestPacket::kType: Check<PathRequestPacket>(data, size); break;
    case PathResponsePacket::kType: Check<PathResponsePacket>(data, size); break;
    case CreateFolderPacket::kType: Check<CreateFolderPacket>(data, size); break;
    case DeviceSessionRequestPacket::kType: Check<DeviceSessionRequestPacket>(data, size); break;
    case DeviceSessionCancelPacket::kType: Check<DeviceSessionCancelPacket>(data, size); break;
    case KeepAlivePacket::kType: Check<KeepAlivePacket>(data, size); break;
    case CongestionControlInfoPacket::kType: Check<CongestionControlInfoPacket>(data, size); break;
    case FrameSlicePacket::kType: Check<FrameSlicePacket>(data, size); break;
    case PausePacket::kType: Check<PausePacket>(data, size); break;
    case SketchPacket::kType: Check<SketchPacket>(data, size); break;
    // The two camera messages are read by free functions from a view that starts behind the type
    // byte. A message of one byte gives an empty view.
    case packet_type::kCameraStreamSize: {
      PacketBuffer in = PacketBuffer::View(data + 1, size - 1);
      uint32_t width = 0, height = 0;
      (void)ReadCameraStreamSize(in, width, height);
      break;
    }
    case packet_type::kCameraChunk: {
      PacketBuffer in = PacketBuffer::View(data + 1, size - 1);
      bool last = false;
      const uint8_t* chunk = nullptr;
      size_t chunkSize = 0;
      // An accepted chunk must reach exactly to the end of the message: in a message of 10 bytes,
      // a chunk of 6 has to start at data + 4.
      if (ReadCameraChunk(in, last, chunk, chunkSize) && chunk + chunkSize != data + size) std::abort();
      break;
    }
    default: break;
  }
  return 0;
}
