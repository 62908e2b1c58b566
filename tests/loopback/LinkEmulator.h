// One direction of an emulated network link between two session ends: a bandwidth over the
// relay's framing (length + 4 bytes per message), a one-way latency and a jitter drawn from
// a seeded generator. Like TCP it never reorders: a message never arrives before the one
// sent ahead of it. The queue is unbounded, as a relay's socket buffers are to a session.
//
// Contract:
// - Send (the ITunnelOutgoing of the sending end) is called by that end's send thread only.
//   It copies the message and returns at once, as a channel write does.
// - A delivery thread of the link's own calls the receiver's OnPacket, one message at a time
//   and in order, when its time has come. SetReceiver may swap the receiver at any time (a
//   restarted end); the swap waits for a delivery that is running. Without a receiver the
//   messages wait (the far end is still being built).
// - Hold stops deliveries (a stalled link; messages keep queueing and keep their times);
//   Release lets them go on.
// - Stop ends the delivery thread; messages still queued are dropped. The destructor stops.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "session/Tunnel.h"

namespace torvix::loopback {

struct LinkProfile {
  double bytesPerSecond = 0;  // 0: unlimited
  uint32_t latencyMs = 0;
  uint32_t jitterMs = 0;  // each message's latency is latency +- up to this much
  uint32_t seed = 1;
};

class LinkDirection final : public ITunnelOutgoing {
 public:
  explicit LinkDirection(const LinkProfile& profile);
  ~LinkDirection();
  LinkDirection(const LinkDirection&) = delete;
  LinkDirection& operator=(const LinkDirection&) = delete;

  bool Send(const QueuedMessage& message) override;

  void SetReceiver(ITunnelIncoming* receiver);
  void Hold();
  void Release();
  void Stop();

  uint64_t DeliveredBytes() const;
  uint64_t DeliveredMessages() const;
  // Bytes (with their 4 framing bytes) of the delivered messages of one type.
  uint64_t DeliveredBytesOfType(uint8_t type) const;
  size_t Queued() const;

 private:
  struct InFlight {
    std::vector<uint8_t> bytes;
    uint64_t dueNs = 0;
  };
  void DeliveryThread();

  const LinkProfile profile_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<InFlight> queue_;
  std::mt19937 random_;
  uint64_t wireFreeNs_ = 0;  // when the last message has left the sender's side of the wire
  uint64_t lastDueNs_ = 0;
  bool held_ = false;
  bool stopped_ = false;
  uint64_t deliveredBytes_ = 0;
  uint64_t deliveredMessages_ = 0;
  uint64_t deliveredByType_[256] = {};

  std::mutex receiverLock_;  // held during a delivery, taken before lock_
  ITunnelIncoming* receiver_ = nullptr;  // written under both locks
  std::thread thread_;
};

}  // namespace torvix::loopback
