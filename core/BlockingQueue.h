// A thread-safe first-in first-out queue.
//
// Push appends under the queue lock, then raises the item count under the count lock and
// wakes one waiter. TryPop takes the oldest item without waiting; Pop waits until an item is
// there or the queue is stopped. Any thread may push; any thread may pop. Items are moved in
// and out, so the queue owns what it holds until it is popped or the queue is destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace torvix {

template <typename T>
class BlockingQueue {
 public:
  void Push(T item) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      items_.push_back(std::move(item));
    }
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      ++count_;
    }
    available_.notify_one();
  }

  std::optional<T> TryPop() {
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      if (count_ == 0) return std::nullopt;
      --count_;
    }
    return TakeFront();
  }

  // Waits for an item; empty only when the queue was stopped and holds nothing more.
  std::optional<T> Pop() {
    {
      std::unique_lock<std::mutex> lock(countMutex_);
      available_.wait(lock, [this] { return count_ != 0 || stopped_; });
      if (count_ == 0) return std::nullopt;
      --count_;
    }
    return TakeFront();
  }

  // Wakes every waiting Pop; items already queued can still be taken.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      stopped_ = true;
    }
    available_.notify_all();
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(countMutex_);
    return count_;
  }

 private:
  // The count was lowered for this caller, so an item is in the deque: a push appends to
  // the deque before it raises the count.
  std::optional<T> TakeFront() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::mutex queueMutex_;
  std::deque<T> items_;
  mutable std::mutex countMutex_;
  std::condition_variable available_;
  size_t count_ = 0;
  bool stopped_ = false;
};

}  // namespace torvix
