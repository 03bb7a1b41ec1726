/*
 * Checks a queue shared between threads: closing it refuses new items, lets those already queued
 * be taken in order, and then gives every taker an empty result.
 */
#include "core/engine/run/job_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(ClosableQueue, TakersDrainWhatIsQueuedThenEndWhenClosed) {
  ClosableQueue<int> queue;
  std::mutex mutex;
  std::vector<int> taken;
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      while (auto item = queue.pop()) {
        // The lock guards only the result vector, which four takers append to.
        std::lock_guard lock(mutex);
        taken.push_back(*item);
      }
    });
  }
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(queue.push(i));
  queue.close();
  for (auto& t : takers)
    t.join();  // would hang if a taker missed the close

  // The takers interleave freely, so only the sorted values are fixed; 0 to 999 in place shows
  // none lost or doubled.
  std::sort(taken.begin(), taken.end());
  ASSERT_EQ(taken.size(), 1000u);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(taken[i], i);
}

TEST(ClosableQueue, ClosedQueueKeepsItsItemsButRefusesNewOnes) {
  ClosableQueue<int> queue;
  queue.push(1);
  queue.push(2);
  queue.close();
  EXPECT_FALSE(queue.push(3));
  EXPECT_EQ(queue.pop(), 1);
  EXPECT_EQ(queue.try_pop(), 2);
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_EQ(queue.try_pop(), std::nullopt);
}

TEST(ClosableQueue, WaitingTakerWakesForAnItemAndForTheClose) {
  ClosableQueue<int> queue;
  std::optional<int> first;
  // Starts as -1, so an empty value at the end can only come from the second pop.
  std::optional<int> second{-1};
  std::thread taker([&] {
    first = queue.pop();
    second = queue.pop();
  });
  queue.push(7);
  queue.close();
  taker.join();
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, std::nullopt);
}

}  // namespace
}  // namespace tw
