#include "codec/ThreadPool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/Log.h"
#include "core/ThreadGuard.h"

namespace torvix {

int32_t ThreadPool::DefaultWorkerCount() {
  const auto hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::max<int32_t>(1, (hardware + 1) / 2);
}

ThreadPool::ThreadPool(int32_t workerCount) : workerCount_(std::max<int32_t>(1, workerCount)) {}

std::unique_ptr<ThreadPool> ThreadPool::Create(int32_t workerCount) {
  std::unique_ptr<ThreadPool> pool(new ThreadPool(workerCount));
  try {
    pool->workers_.reserve(static_cast<size_t>(pool->workerCount_));
    for (int32_t i = 0; i < pool->workerCount_; ++i) {
      ThreadPool* self = pool.get();
      pool->workers_.push_back(StartGuardedThread("ThreadPool", [self, i] { self->WorkerThread(i); }));
    }
  } catch (const std::exception& e) {
    TLOG(kLogError, "Worker thread could not be started: %s", e.what());
    pool->Shutdown();
    return nullptr;
  }
  return pool;
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::WorkerThread(int32_t index) { WorkerLoop(index); }

void ThreadPool::WorkerLoop(int32_t index) {
  for (;;) {
    QueuedTask next;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      taskAvailable_.wait(lock, [this] { return !queue_.empty() || !running_; });
      if (!running_) return;
      next = queue_.front();
      queue_.pop_front();
    }
    const uintptr_t result = next.task(index, context_, next.argument);
    {
      std::lock_guard<std::mutex> lock(resultsLock_);
      results_.push_back(result);
    }
    // Only WaitAll waits on the count, and only for zero: waking the owner on every
    // finished task would cost a context switch per task for nothing.
    bool idle;
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      idle = --pending_ == 0;
    }
    if (idle) pendingChanged_.notify_all();
  }
}

void ThreadPool::Enqueue(TaskFn task, uintptr_t argument, DropFn drop) {
  // Counted before it is visible to a worker, so the count never dips below zero.
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    ++pending_;
  }
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.push_back(QueuedTask{task, argument, drop});
  }
  taskAvailable_.notify_one();
}

std::vector<uintptr_t> ThreadPool::WaitAll() {
  {
    std::unique_lock<std::mutex> lock(pendingLock_);
    pendingChanged_.wait(lock, [this] { return pending_ == 0; });
  }
  std::vector<uintptr_t> collected;
  {
    std::lock_guard<std::mutex> lock(resultsLock_);
    collected.swap(results_);
  }
  return collected;
}

void ThreadPool::Shutdown() {
  // The flag changes under the queue lock: a worker between its emptiness check and its
  // wait would otherwise miss the wake-up below and never end.
  std::deque<QueuedTask> unrun;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    running_ = false;
    stopping_ = true;
  }
  taskAvailable_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    unrun.swap(queue_);
  }
  for (const QueuedTask& task : unrun) {
    if (task.drop != nullptr) task.drop(task.argument);
  }
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    pending_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(resultsLock_);
    results_.clear();
  }
}

}  // namespace torvix
