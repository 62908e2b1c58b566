/*
 * Delays messages the way a network link would. Send copies a message, works out when it would
 * arrive and queues it under lock_. One delivery thread sleeps until the front message is due,
 * takes it out and hands it to the receiver with lock_ released. Sends, releases, receiver swaps
 * and the stop wake that thread through changed_, and it then checks its state again from the top
 * of its loop.
 */
#include "tests/loopback/LinkEmulator.h"

#include <algorithm>
#include <chrono>

#include "session/RateMeter.h"

namespace torvix::loopback {

namespace {
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

LinkDirection::LinkDirection(const LinkProfile& profile) : profile_(profile), random_(profile.seed) {
  // Started in the body, once the members the thread reads have been initialised.
  thread_ = std::thread([this] { DeliveryThread(); });
}

LinkDirection::~LinkDirection() { Stop(); }

bool LinkDirection::Send(const QueuedMessage& message) {
  InFlight item;
  item.bytes.assign(message.Data(), message.Data() + message.Size());
  const uint64_t now = SteadyClockNanoseconds();
  {
    std::lock_guard<std::mutex> l(lock_);
    if (stopped_) return false;
    // The wire takes one message after another at the bandwidth; the latency starts once the
    // message's last byte has left.
    uint64_t leaves = std::max(now, wireFreeNs_);
    // A message of 996 bytes at 1,000,000 bytes per second counts as 1,000 bytes and keeps the
    // wire busy for 1 ms.
    if (profile_.bytesPerSecond > 0) {
      leaves += static_cast<uint64_t>(double(message.Size() + 4) * 1e9 / profile_.bytesPerSecond);
    }
    wireFreeNs_ = leaves;
    int64_t latencyNs = int64_t{profile_.latencyMs} * int64_t{kNsPerMs};
    if (profile_.jitterMs > 0) {
      std::uniform_int_distribution<int64_t> jitter(-int64_t{profile_.jitterMs} * int64_t{kNsPerMs},
                                                    int64_t{profile_.jitterMs} * int64_t{kNsPerMs});
      // A jitter larger than the latency can make the sum negative, which the cast to unsigned
      // below would turn into a huge delay.
      latencyNs = std::max<int64_t>(0, latencyNs + jitter(random_));
    }
    // Never before the message ahead of it.
    item.dueNs = std::max(leaves + static_cast<uint64_t>(latencyNs), lastDueNs_);
    lastDueNs_ = item.dueNs;
    queue_.push_back(std::move(item));
  }
  changed_.notify_all();
  return true;
}

void LinkDirection::SetReceiver(ITunnelIncoming* receiver) {
  {
    std::lock_guard<std::mutex> r(receiverLock_);  // waits for a delivery that is running
    std::lock_guard<std::mutex> l(lock_);
    receiver_ = receiver;
  }
  changed_.notify_all();
}

void LinkDirection::Hold() {
  std::lock_guard<std::mutex> l(lock_);
  held_ = true;
}

void LinkDirection::Release() {
  {
    std::lock_guard<std::mutex> l(lock_);
    held_ = false;
  }
  changed_.notify_all();
}

void LinkDirection::Stop() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t LinkDirection::DeliveredBytes() const {
  std::lock_guard<std::mutex> l(lock_);
  return deliveredBytes_;
}

uint64_t LinkDirection::DeliveredMessages() const {
  std::lock_guard<std::mutex> l(lock_);
  return deliveredMessages_;
}

uint64_t LinkDirection::DeliveredBytesOfType(uint8_t type) const {
  std::lock_guard<std::mutex> l(lock_);
  return deliveredByType_[type];
}

size_t LinkDirection::Queued() const {
  std::lock_guard<std::mutex> l(lock_);
  return queue_.size();
}

void LinkDirection::DeliveryThread() {
  std::unique_lock<std::mutex> l(lock_);
  while (!stopped_) {
    if (held_ || queue_.empty() || receiver_ == nullptr) {
      changed_.wait(l);
      continue;
    }
    const uint64_t now = SteadyClockNanoseconds();
    const uint64_t due = queue_.front().dueNs;
    if (due > now) {
      // A notify ends this wait early. Hold sends none, so a hold begun meanwhile is noticed when
      // the loop comes round.
      changed_.wait_for(l, std::chrono::nanoseconds(due - now));
      continue;
    }
    InFlight item = std::move(queue_.front());
    queue_.pop_front();
    deliveredBytes_ += item.bytes.size() + 4;
    ++deliveredMessages_;
    if (!item.bytes.empty()) deliveredByType_[item.bytes[0]] += item.bytes.size() + 4;
    // SetReceiver takes receiverLock_ before lock_, so taking them here in the other order could
    // deadlock. Send can also go on while OnPacket runs.
    l.unlock();
    {
      std::lock_guard<std::mutex> r(receiverLock_);
      // Tested again because a swap may have come between the two locks.
      if (receiver_ != nullptr) receiver_->OnPacket(item.bytes.data(), item.bytes.size());
    }
    l.lock();
  }
}

}  // namespace torvix::loopback
