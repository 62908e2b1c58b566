#include "codec/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "core/ThreadGuard.h"

namespace torvix {
namespace {

uintptr_t ReturnArgument(int32_t, void*, uintptr_t argument) { return argument; }

TEST(ThreadPoolTest, WaitAllWithNothingQueuedReturnsEmptyAtOnce) {
  auto pool = ThreadPool::Create(2);
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(pool->WaitAll().empty());
}

uintptr_t GuardTagIsThreadPool(int32_t, void*, uintptr_t) {
  const char* tag = CurrentGuardTag();
  return tag != nullptr && std::string(tag) == "ThreadPool";
}

TEST(ThreadPoolTest, WorkersRunInsideTheThreadGuard) {
  auto pool = ThreadPool::Create(3);
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 6; ++i) pool->Enqueue(&GuardTagIsThreadPool, 0);
  EXPECT_EQ(pool->WaitAll(), std::vector<uintptr_t>(6, 1));
}

TEST(ThreadPoolTest, DefaultWorkerCountLeavesHalfTheProcessor) {
  const int32_t hardware = static_cast<int32_t>(std::thread::hardware_concurrency());
  EXPECT_EQ(ThreadPool::DefaultWorkerCount(), std::max(1, (hardware + 1) / 2));
}

// A task that blocks until the gate opens, so the test controls the finishing order.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

uintptr_t WaitForGate(int32_t, void*, uintptr_t argument) {
  reinterpret_cast<Gate*>(argument)->opened.wait();
  return 1;
}

uintptr_t OpenGate(int32_t, void*, uintptr_t argument) {
  reinterpret_cast<Gate*>(argument)->open.set_value();
  return 3;
}

// The first task holds one worker until the third opens its gate; the third runs on the
// other worker only after the second finished there, so 2 surely finishes before 1.
TEST(ThreadPoolTest, ResultsComeInCompletionOrder) {
  auto pool = ThreadPool::Create(2);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  pool->Enqueue(&WaitForGate, reinterpret_cast<uintptr_t>(&gate));
  pool->Enqueue(&ReturnArgument, 2);
  pool->Enqueue(&OpenGate, reinterpret_cast<uintptr_t>(&gate));
  const std::vector<uintptr_t> results = pool->WaitAll();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], 2u);
  EXPECT_EQ(std::multiset<uintptr_t>(results.begin() + 1, results.end()), (std::multiset<uintptr_t>{1, 3}));
  EXPECT_TRUE(pool->WaitAll().empty());
}

TEST(ThreadPoolTest, OneWorkerRunsTasksInEnqueueOrderWithItsIndex) {
  auto pool = ThreadPool::Create(1);
  ASSERT_NE(pool, nullptr);
  std::vector<uintptr_t> expected;
  for (uintptr_t i = 0; i < 200; ++i) {
    pool->Enqueue(&ReturnArgument, i);
    expected.push_back(i);
  }
  EXPECT_EQ(pool->WaitAll(), expected);
}

struct Tally {
  std::atomic<int> runs{0};
  std::atomic<int> badIndex{0};
  int32_t workers = 0;
};

uintptr_t CountRun(int32_t worker, void* context, uintptr_t) {
  auto* tally = static_cast<Tally*>(context);
  if (worker < 0 || worker >= tally->workers) tally->badIndex++;
  tally->runs++;
  return 0;
}

TEST(ThreadPoolTest, EveryTaskRunsOnceAcrossBatches) {
  auto pool = ThreadPool::Create(4);
  ASSERT_NE(pool, nullptr);
  Tally tally;
  tally.workers = pool->WorkerCount();
  pool->SetContext(&tally);
  for (int batch = 0; batch < 50; ++batch) {
    for (int i = 0; i < 40; ++i) pool->Enqueue(&CountRun, 0);
    EXPECT_EQ(pool->WaitAll().size(), 40u);
  }
  EXPECT_EQ(tally.runs.load(), 2000);
  EXPECT_EQ(tally.badIndex.load(), 0);
}

// Heap records owned by the task: freed by the task when it runs, by the pool when not.
struct Record {
  std::atomic<int>* freed;
};

uintptr_t RunRecord(int32_t, void*, uintptr_t argument) {
  auto* record = reinterpret_cast<Record*>(argument);
  record->freed->fetch_add(1);
  delete record;
  return 0;
}

void DropRecord(uintptr_t argument) { RunRecord(0, nullptr, argument); }

TEST(ThreadPoolTest, ShutdownDropsQueuedTasksWithoutRunningThem) {
  auto pool = ThreadPool::Create(1);
  ASSERT_NE(pool, nullptr);
  Gate gate;
  std::atomic<int> freed{0};
  Tally tally;
  tally.workers = 1;
  pool->SetContext(&tally);
  pool->Enqueue(&WaitForGate, reinterpret_cast<uintptr_t>(&gate));
  for (int i = 0; i < 5; ++i) pool->Enqueue(&CountRun, 0);
  for (int i = 0; i < 5; ++i) pool->Enqueue(&RunRecord, reinterpret_cast<uintptr_t>(new Record{&freed}), &DropRecord);
  // The gate opens only once the shutdown has begun, so nothing queued can start before it.
  std::thread opener([&] {
    while (!pool->Stopping()) std::this_thread::yield();
    gate.open.set_value();
  });
  pool->Shutdown();  // the blocked task finishes; what is still queued is dropped
  opener.join();
  EXPECT_EQ(tally.runs.load(), 0);
  EXPECT_EQ(freed.load(), 5);  // every record freed exactly once (ASan reports leaks)
}

TEST(ThreadPoolTest, ManyStartStopCyclesEndPromptly) {
  for (int cycle = 0; cycle < 250; ++cycle) {
    auto pool = ThreadPool::Create(1 + cycle % 4);
    ASSERT_NE(pool, nullptr);
    if (cycle % 2 == 0) pool->Enqueue(&ReturnArgument, 7);
    pool->Shutdown();
  }
}

}  // namespace
}  // namespace torvix
