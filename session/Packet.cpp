#include "session/Packet.h"

#include "core/Log.h"

namespace torvix {

QueuedMessage SerializePacket(const PacketPreFab& packet) {
  QueuedMessage message;
  message.buffer = PacketBuffer::Allocate(packet.GetSize());
  message.flags = packet.notCounted;
  packet.Serialize(message.buffer);
  if (!message.buffer.Ok() || message.buffer.Position() != message.buffer.Size()) {
    // A packet whose size disagrees with its bytes is a programming fault; the block is still
    // well-formed memory, but say so loudly.
    TLOG(kLogError, "packet %u: %u bytes announced, %u written", unsigned{message.buffer.Data()[0]},
         static_cast<unsigned>(message.buffer.Size()), static_cast<unsigned>(message.buffer.Position()));
  }
  message.buffer.Seek(0);
  return message;
}

QueuedMessage SerializeRawMessage(uint8_t type, const uint8_t* payload, size_t size, bool counted) {
  QueuedMessage message;
  message.buffer = PacketBuffer::Allocate(size + 1);
  message.flags = counted ? 0 : 1;
  message.buffer.WriteU8(type);
  message.buffer.WriteBytes(payload, size);
  message.buffer.Seek(0);
  return message;
}

}  // namespace torvix
