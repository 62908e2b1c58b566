// A counting signal with a stop flag.
//
// Post raises the count and wakes one waiter; Wait blocks while the count is zero and then
// lowers it. Stop sets the stop flag, leaves the count at one and wakes every waiter, so a
// thread blocked in Wait returns at once and sees Stopped(); later Waits return at once as
// well. Every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace torvix {

class Semaphore {
 public:
  void Post() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    signal_.notify_one();
  }

  // Returns false when the semaphore was stopped (the count is then left as it is).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    signal_.wait(lock, [this] { return count_ != 0 || stopped_; });
    if (stopped_) return false;
    --count_;
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      count_ = 1;
    }
    signal_.notify_all();
  }

  bool Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable signal_;
  uint64_t count_ = 0;
  bool stopped_ = false;
};

}  // namespace torvix
