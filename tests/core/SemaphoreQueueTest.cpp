/*
 * Runs the semaphore and the queue under real threads to pin down ordering and what a stop does. A
 * stopped semaphore ends current and later waits with false, while a stopped queue first hands out
 * what it still holds and then reports empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/BlockingQueue.h"
#include "core/Semaphore.h"

namespace torvix {
namespace {

TEST(SemaphoreTest, StopWakesEveryWaiterAndLaterWaits) {
  Semaphore semaphore;
  semaphore.Post();
  EXPECT_TRUE(semaphore.Wait());
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (!semaphore.Wait()) ++woken;
    });
  }
  // Whether a thread already waits or has yet to call Wait makes no difference to the result, so
  // no delay is needed before the stop.
  semaphore.Stop();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_FALSE(semaphore.Wait());
}

TEST(BlockingQueueTest, KeepsEachProducersOrderAndLosesNothing) {
  BlockingQueue<int> queue;
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.Push(p * kPerProducer + i);
    });
  }
  std::vector<int> last(4, -1);
  for (int n = 0; n < 4 * kPerProducer; ++n) {
    std::optional<int> item = queue.Pop();
    ASSERT_TRUE(item);
    // Producer p pushes p * 2000 up to p * 2000 + 1999, so 4001 belongs to producer 2. The start
    // value -1 lets item 0 pass as the first of its producer.
    const int producer = *item / kPerProducer;
    EXPECT_GT(*item, last[producer]);
    last[producer] = *item;
  }
  for (std::thread& t : producers) t.join();
  EXPECT_FALSE(queue.TryPop());
  queue.Push(7);
  queue.Stop();
  EXPECT_EQ(queue.Pop(), 7);  // what was queued before the stop is still handed out
  EXPECT_FALSE(queue.Pop());
}

}  // namespace
}  // namespace torvix
