#include "session/RateMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "session/Packet.h"

// The latency update truncates a double sum; with x87 excess precision the 32-bit product
// would round differently from the 64-bit build (470 would become 469). Both builds must do
// plain double arithmetic.
static_assert(__FLT_EVAL_METHOD__ == 0, "the rate meter needs SSE double arithmetic (-msse2 -mfpmath=sse)");

namespace torvix {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

// Whole milliseconds from `then` to `now`; a clock that went backwards gives 0.
uint64_t ElapsedMs(uint64_t now, uint64_t then) { return now >= then ? (now - then) / kNsPerMs : 0; }

}  // namespace

uint64_t SteadyClockNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t RateMeterSnapshot::BytesInFlight() const { return uint64_t{unitsInFlight} * RateMeter::kUnitBytes; }

bool RateMeter::IsAcknowledged(uint8_t type) {
  return type != packet_type::kInit && type != packet_type::kEcn && type != packet_type::kResetMeter;
}

RateMeter::RateMeter(Clock clock) : clock_(std::move(clock)), units_(kRingUnits) { ResetLocked(); }

void RateMeter::ResetLocked() {
  pendingSent_ = 0;
  pendingReceived_ = 0;
  sendIndex_ = 0;
  ackIndex_ = 0;
  unitsInFlight_ = 0;
  latency_ = kInitialLatency;
  window_ = kInitialWindow;
  probeOutstanding_ = false;
  backOff_ = false;
  std::fill(units_.begin(), units_.end(), Unit{});
}

void RateMeter::Reset() {
  std::lock_guard lock(mutex_);
  ResetLocked();
}

void RateMeter::OnBytesSent(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  pendingSent_ += bytes;
  if (pendingSent_ < kUnitBytes) return;

  // The send rate: bytes of the units that left during the last second.
  const uint64_t now = clock_();
  double rateBase = 0;
  for (const Unit& unit : units_) {
    if (!unit.sent) continue;
    const uint64_t age = ElapsedMs(now, unit.sendTime);
    if (age >= 1 && age <= 999) rateBase += kUnitBytes;
  }
  uint32_t started = 0;
  while (pendingSent_ >= kUnitBytes) {
    Unit& unit = units_[static_cast<size_t>(sendIndex_)];
    ++started;
    unit.sendTime = clock_();
    unit.sent = true;
    unit.acked = false;
    unit.sendRate = rateBase + double{kUnitBytes} * started;
    pendingSent_ -= kUnitBytes;
    sendIndex_ = (sendIndex_ + 1) % kRingUnits;
    if (unitsInFlight_ == static_cast<uint32_t>(kRingUnits)) {
      // The ring is full: the oldest unit was just overwritten and can no longer be matched.
      ackIndex_ = (ackIndex_ + 1) % kRingUnits;
    } else {
      ++unitsInFlight_;
    }
  }
}

void RateMeter::OnAck() {
  std::lock_guard lock(mutex_);
  // An acknowledgement for bytes this end never counted (messages written into the stream
  // by a relay, or stale ones after a reset) must not move the index past the send index.
  if (unitsInFlight_ == 0) return;
  Unit& unit = units_[static_cast<size_t>(ackIndex_)];
  unit.acked = true;
  if (!unit.sent) return;

  window_ = NextWindow(window_, unit.sendRate, ElapsedMs(clock_(), unit.sendTime), latency_, backOff_);
  ackIndex_ = (ackIndex_ + 1) % kRingUnits;
  --unitsInFlight_;
}

bool RateMeter::TryStartProbe() {
  std::lock_guard lock(mutex_);
  if (probeOutstanding_ || unitsInFlight_ != 0) return false;
  const uint64_t now = clock_();
  if (hadProbeReply_ && (now < lastProbeReply_ || now - lastProbeReply_ < kProbeSpacingNs)) return false;
  probeSendTime_ = now;
  probeOutstanding_ = true;
  return true;
}

void RateMeter::OnProbeReply() {
  std::lock_guard lock(mutex_);
  if (probeOutstanding_) {
    const uint64_t now = clock_();
    latency_ = NextLatency(latency_, ElapsedMs(now, probeSendTime_));
    lastProbeReply_ = now;
    hadProbeReply_ = true;
  }
  probeOutstanding_ = false;
}

uint32_t RateMeter::OnMessageReceived(uint8_t type, size_t length) {
  if (!IsAcknowledged(type)) return 0;
  std::lock_guard lock(mutex_);
  pendingReceived_ += uint64_t{length} + 4;
  const uint64_t acks = pendingReceived_ / kUnitBytes;
  pendingReceived_ -= acks * kUnitBytes;
  return static_cast<uint32_t>(acks);
}

RateMeterSnapshot RateMeter::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {window_, latency_, sendIndex_, ackIndex_, unitsInFlight_, pendingSent_, backOff_};
}

double RateMeter::UnitSendRate(int32_t index) const {
  std::lock_guard lock(mutex_);
  return units_[static_cast<size_t>(index) % units_.size()].sendRate;
}

double RateMeter::NextWindow(double window, double rate, uint64_t roundTripMs, int32_t latency, bool& backOff) {
  if (rate > 0) {
    const double threshold = std::min(5000.0, 2.0 * latency);
    if (static_cast<double>(roundTripMs) > threshold && !backOff) {
      if (window > rate) window = 0.5 * window + 0.5 * rate;
      backOff = true;
    } else if (static_cast<double>(roundTripMs) < std::trunc(threshold)) {
      backOff = false;
      if (rate > window) window = 0.5 * window + 0.5 * rate;
    }
  }
  return std::clamp(window, kMinWindow, kMaxWindow);
}

int32_t RateMeter::NextLatency(int32_t latency, uint64_t roundTripMs) {
  // The weight of the new sample is 1 - 0.9 as computed in double precision
  // (0.09999999999999998), and the sum is truncated: 0 and 70 ms give 6, not 7.
  constexpr double kKeep = 0.9;
  constexpr double kTake = 1.0 - kKeep;
  const double updated = kKeep * latency + kTake * static_cast<double>(roundTripMs);
  return static_cast<int32_t>(std::clamp(updated, -2147483648.0, 2147483647.0));
}

}  // namespace torvix
