/*
 * Pins down the queue between logging callers and the writer: a push is refused when the line or
 * byte limit would be passed, flush() waits until the writer reports its lines as written, and
 * close() still lets queued lines drain.
 */
#include "core/log/line_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tw {
namespace {

TEST(LineQueue, FullQueueDropsNewLines) {
  LineQueue queue(2);
  EXPECT_TRUE(queue.try_push("a"));
  EXPECT_TRUE(queue.try_push("b"));
  EXPECT_FALSE(queue.try_push("c"));

  std::vector<std::string> out;
  ASSERT_TRUE(queue.pop_all(out));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  // Room again once the writer has taken the lines.
  EXPECT_TRUE(queue.try_push("d"));
}

TEST(LineQueue, QueueFullOfBytesDropsNewLines) {
  LineQueue queue(100, 10);
  EXPECT_TRUE(queue.try_push("12345"));
  EXPECT_FALSE(queue.try_push("123456"));  // 11 bytes
  EXPECT_TRUE(queue.try_push("12345"));    // exactly 10
  EXPECT_FALSE(queue.try_push("1"));
  EXPECT_FALSE(LineQueue(100, 10).try_push("12345678901"));  // longer than the whole queue

  std::vector<std::string> out;
  ASSERT_TRUE(queue.pop_all(out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_TRUE(queue.try_push("1234567890"));
}

TEST(LineQueue, FlushWaitsForTheWriterAndCloseDrains) {
  LineQueue queue(8);
  std::vector<std::string> written;
  std::thread writer([&] {
    std::vector<std::string> batch;
    while (queue.pop_all(batch)) {
      written.insert(written.end(), batch.begin(), batch.end());
      // Comes after the insert because flush() waits for this count; that order lets the main
      // thread read written once flush() returns.
      queue.mark_written(batch.size());
    }
  });
  queue.try_push("a");
  queue.try_push("b");
  queue.flush();
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b"}));
  queue.try_push("c");
  queue.close();
  // After close(), pop_all hands out what is left and then returns false, which ends the loop.
  writer.join();
  EXPECT_EQ(written.back(), "c");
  EXPECT_FALSE(queue.try_push("late"));
}

}  // namespace
}  // namespace tw
