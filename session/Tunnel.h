// The seams between a session end and the process that carries its messages over the local
// channel (or, in tests, straight to the other end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/Packet.h"

namespace torvix {

class ITunnelOutgoing {
 public:
  // Writes one whole message (type byte first). False when it could not be written because
  // the link is gone; the session drops the message. Called by the session's send thread only.
  virtual bool Send(const QueuedMessage& message) = 0;

 protected:
  ~ITunnelOutgoing() = default;
};

class ITunnelIncoming {
 public:
  // One whole received message, type byte first. The bytes belong to the caller and are
  // valid only during the call; the caller's one reader thread makes every call.
  virtual void OnPacket(const uint8_t* message, size_t length) = 0;

 protected:
  ~ITunnelIncoming() = default;
};

}  // namespace torvix
