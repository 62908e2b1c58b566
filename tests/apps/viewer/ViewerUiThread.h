// One thread of the test program on which in-process viewers run, one after another. It never
// ends: the toolkit keeps per-thread caches (GDI+ fonts) that are made for a thread that lives
// as long as its process, as the viewer's own UI thread does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/win/ProcessUi.h"

namespace torvix::test {

class ViewerUiThread {
 public:
  static void Run(std::function<void()> job) {
    ViewerUiThread& t = Instance();
    {
      std::lock_guard<std::mutex> lock(t.lock_);
      t.jobs_.push_back(std::move(job));
    }
    t.changed_.notify_one();
  }

 private:
  static ViewerUiThread& Instance() {
    static ViewerUiThread* instance = new ViewerUiThread();  // never destroyed, like its thread
    return *instance;
  }
  ViewerUiThread() {
    std::thread([this] {
      InstallControlClasses();
      InitComAndWic();
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock<std::mutex> lock(lock_);
          changed_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace torvix::test
