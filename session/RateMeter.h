#pragma once
// Congestion control of one session end. The sender counts every counted message it queues
// (length + 4, the relay's length prefix) in units of 4096 bytes; the partner returns one
// ECNPacket per 4096 bytes it received; each acknowledgement is matched to the oldest unit
// in flight and, from that unit's round trip and the send rate when it left, moves the
// congestion window. Keep-alive probes keep a latency estimate.
//
// Contract:
// - Every operation takes the meter's own lock, so the sending threads, the packet reader
//   and the probe thread may call it at any time; readers get a consistent Snapshot. The
//   lock is never held across a callback or a queueing of messages: OnMessageReceived only
//   says how many ECNPackets the caller must queue.
// - The clock (steady, nanoseconds) is injected; the product passes SteadyClockNanoseconds.
// - Senders of bulk data keep Snapshot().BytesInFlight() below Snapshot().window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace torvix {

uint64_t SteadyClockNanoseconds();

struct RateMeterSnapshot {
  double window = 0;
  int32_t latency = 0;
  int32_t sendIndex = 0;
  int32_t ackIndex = 0;
  uint32_t unitsInFlight = 0;
  uint32_t pendingSentBytes = 0;
  bool backOff = false;
  uint64_t BytesInFlight() const;
};

class RateMeter {
 public:
  static constexpr uint32_t kUnitBytes = 4096;
  static constexpr int32_t kRingUnits = 5000;
  static constexpr double kInitialWindow = 750000.0;
  static constexpr double kMinWindow = 15000.0;
  static constexpr double kMaxWindow = 5000000.0;
  static constexpr int32_t kInitialLatency = 500;
  static constexpr uint64_t kProbeSpacingNs = 151000000;
  // Received messages of these types are never acknowledged: InitPacket, ECNPacket, and the
  // meter reset.
  static bool IsAcknowledged(uint8_t type);

  using Clock = std::function<uint64_t()>;
  explicit RateMeter(Clock clock = SteadyClockNanoseconds);

  // Sender: a counted message of `bytes` bytes (its length + 4) was queued.
  void OnBytesSent(uint32_t bytes);
  // Sender: an ECNPacket arrived. Ignored while nothing is in flight.
  void OnAck();
  // True when a latency probe may go out now (and records it as sent); the caller then
  // sends a KeepAlivePacket with byte 0.
  bool TryStartProbe();
  // A KeepAlivePacket reply arrived.
  void OnProbeReply();
  // Receiver: a whole message of `length` bytes and `type` arrived. Returns how many
  // ECNPackets the caller must now queue.
  uint32_t OnMessageReceived(uint8_t type, size_t length);
  // Back to the initial state, except for the probe times.
  void Reset();

  RateMeterSnapshot Snapshot() const;
  // The send rate recorded for the unit at `index` of the ring.
  double UnitSendRate(int32_t index) const;

  // The window rule for one acknowledgement of a unit that left at `rate` bytes per second
  // and came back after `roundTripMs`: a late one (beyond twice the latency, at most 5 s)
  // halves the distance down to the rate once until a timely one clears `backOff`; a timely
  // one halves the distance up to the rate. The result is clamped.
  static double NextWindow(double window, double rate, uint64_t roundTripMs, int32_t latency, bool& backOff);
  // The latency estimate after a probe that came back after `roundTripMs`.
  static int32_t NextLatency(int32_t latency, uint64_t roundTripMs);

 private:
  struct Unit {
    uint64_t sendTime = 0;
    bool acked = true;
    bool sent = false;
    double sendRate = 0;
  };

  void ResetLocked();

  const Clock clock_;
  mutable std::mutex mutex_;
  std::vector<Unit> units_;
  uint32_t pendingSent_ = 0;
  int32_t sendIndex_ = 0;
  int32_t ackIndex_ = 0;
  // Kept apart from the indices: with 5000 units in flight they are equal again.
  uint32_t unitsInFlight_ = 0;
  uint64_t pendingReceived_ = 0;
  int32_t latency_ = kInitialLatency;
  double window_ = kInitialWindow;
  bool probeOutstanding_ = false;
  uint64_t probeSendTime_ = 0;
  uint64_t lastProbeReply_ = 0;
  bool hadProbeReply_ = false;
  bool backOff_ = false;
};

}  // namespace torvix
