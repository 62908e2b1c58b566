// Copies of what the reply thread learned, handed to the UI thread in their order.
//
// Push (the reply thread) appends a copy and posts `message` to the window, once per batch;
// the UI thread answers that message with Take, which returns everything waiting. At most `limit` items wait: a Push beyond that waits until the UI thread has
// taken them or Stop is called (Run calls it when its message loop has ended, before it
// joins the reply thread). Once stopped, Push drops its item and returns false at once.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace torvix {

template <typename Item>
class UiHandoff {
 public:
  UiHandoff(UINT message, size_t limit) : message_(message), limit_(limit) {}

  // UI thread, when the window exists; what was pushed before it is then asked for.
  void SetWindow(HWND window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    if (!posted_ && window_ != nullptr && !items_.empty()) posted_ = ::PostMessageW(window_, message_, 0, 0) != FALSE;
  }

  bool Push(Item item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return stopped_ || items_.size() < limit_; });
    if (stopped_) return false;
    items_.push_back(std::move(item));
    // One wake-up per batch; a post that failed is tried again with the next item.
    if (!posted_ && window_ != nullptr) posted_ = ::PostMessageW(window_, message_, 0, 0) != FALSE;
    return true;
  }

  std::deque<Item> Take() {
    std::deque<Item> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(items_);
      posted_ = false;
    }
    room_.notify_all();
    return taken;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      items_.clear();
    }
    room_.notify_all();
  }

 private:
  const UINT message_;
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Item> items_;  // under mutex_
  HWND window_ = nullptr;   // under mutex_
  bool posted_ = false;     // under mutex_: a wake-up is on its way
  bool stopped_ = false;    // under mutex_
};

}  // namespace torvix
