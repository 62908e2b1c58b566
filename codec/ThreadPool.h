// A fixed set of worker threads that run short tasks for one owner thread.
//
// Contract:
// - One owner thread creates the pool (ThreadPool::Create), sets the context, then calls
//   Enqueue and WaitAll in batches, and finally Shutdown (or lets the destructor do it).
//   No other thread calls into the pool.
// - A task is a plain function with a pointer-sized argument. It receives the index of the
//   worker running it (0 to WorkerCount() - 1, so per-worker scratch can be indexed without a
//   lock), the pool's context and its argument, and returns a pointer-sized result.
// - The context is read by the tasks without a lock: the owner sets it before the first
//   Enqueue and does not change what it points to while tasks are pending.
// - WaitAll returns the results of every task that finished since the previous WaitAll, in
//   the order they finished (not the order they were enqueued): a caller that needs the
//   enqueue order carries an index in its results.
// - Ownership: a task whose argument owns memory passes a drop function with it. Tasks still
//   queued at shutdown are not run; their drop function is called instead, on the owner
//   thread, so nothing leaks. Results not collected by WaitAll before shutdown are discarded.
// - Every worker body runs inside the process's thread guard under the tag "ThreadPool".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torvix {

class ThreadPool {
 public:
  using TaskFn = uintptr_t (*)(int32_t worker, void* context, uintptr_t argument);
  using DropFn = void (*)(uintptr_t argument);

  // The worker count the codec uses: the larger of 1 and (hardware threads + 1) / 2, which
  // leaves half of the processor to capture, sending and the rest of the host.
  static int32_t DefaultWorkerCount();

  // Starts `workerCount` workers (at least 1). Null when a thread cannot be started; the
  // workers already running are stopped again.
  static std::unique_ptr<ThreadPool> Create(int32_t workerCount);

  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int32_t WorkerCount() const { return workerCount_; }
  void SetContext(void* context) { context_ = context; }
  void* Context() const { return context_; }

  // Queues one task and returns at once; never blocks on the number of pending tasks.
  void Enqueue(TaskFn task, uintptr_t argument, DropFn drop = nullptr);

  // Blocks until no task is pending; returns the results collected since the last call.
  std::vector<uintptr_t> WaitAll();

  // Stops and joins the workers; queued tasks are dropped unrun. Idempotent.
  void Shutdown();

  // True once Shutdown has begun, so that a long task can end early. Any thread.
  bool Stopping() const { return stopping_; }

 private:
  struct QueuedTask {
    TaskFn task;
    uintptr_t argument;
    DropFn drop;
  };

  explicit ThreadPool(int32_t workerCount);
  void WorkerThread(int32_t index);
  void WorkerLoop(int32_t index);

  void* context_ = nullptr;
  bool running_ = true;  // guarded by queueLock_
  std::atomic<bool> stopping_{false};
  const int32_t workerCount_;
  std::vector<std::thread> workers_;

  std::mutex queueLock_;
  std::condition_variable taskAvailable_;
  std::deque<QueuedTask> queue_;

  std::mutex resultsLock_;
  std::vector<uintptr_t> results_;

  std::mutex pendingLock_;
  std::condition_variable pendingChanged_;
  int32_t pending_ = 0;
};

}  // namespace torvix
