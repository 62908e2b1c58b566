// How long the set-up of a connection may take, and what gives it up early.
//
// The set-up is everything between asking for a connection and being able to use it: the
// TCP connect, the proxy exchange and the TLS handshake. A waiting step gives up when the
// deadline passes (it then fails with the result that the failure of that step maps to) or
// as soon as one of the cancel flags is set by another thread (Close, Stop). Steps wait in
// slices of at most kSetupWaitSliceMs and look at the limit between them, so a cancel is
// noticed within one slice even where closing a socket does not wake a waiter.
//
// A limit is a small value: copy it freely. The flags it points to must outlive every copy.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace torvix {

// The product's limit for the set-up of the control-server connection and of every relayed
// session's connection to its relay.
inline constexpr std::chrono::milliseconds kConnectionSetupLimit{30000};

// The longest single wait of a set-up step between two looks at its limit.
inline constexpr int kSetupWaitSliceMs = 50;

class SetupLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // No deadline and nothing that cancels: the set-up may wait as long as its peer does.
  SetupLimit() = default;
  explicit SetupLimit(Clock::time_point deadline) : deadline_(deadline) {}
  // A deadline `budget` from now.
  static SetupLimit Within(std::chrono::milliseconds budget) { return SetupLimit(Clock::now() + budget); }

  // Also given up as soon as `flag` is set. Up to three flags; null is ignored.
  SetupLimit CancelledBy(const std::atomic<bool>* flag) const {
    SetupLimit copy = *this;
    for (auto& slot : copy.flags_) {
      if (slot == nullptr || slot == flag) {
        slot = flag;
        break;
      }
    }
    return copy;
  }

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  bool Passed() const { return deadline_ && Clock::now() >= *deadline_; }
  bool Cancelled() const {
    return std::any_of(flags_.begin(), flags_.end(),
                       [](const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); });
  }
  bool GivenUp() const { return Cancelled() || Passed(); }
  // Whether anything ends a wait within this limit (a deadline or a cancel flag).
  bool Bounded() const {
    return deadline_.has_value() ||
           std::any_of(flags_.begin(), flags_.end(), [](const std::atomic<bool>* flag) { return flag != nullptr; });
  }

  // How long the next wait may be: `sliceMs`, or less when the deadline is nearer (at least
  // 1 ms while it has not passed); 0 once the set-up is given up.
  int NextWaitMs(int sliceMs = kSetupWaitSliceMs) const {
    if (Cancelled()) return 0;
    if (!deadline_) return sliceMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(left, sliceMs));
  }

 private:
  std::optional<Clock::time_point> deadline_;
  std::array<const std::atomic<bool>*, 3> flags_{};
};

}  // namespace torvix
