#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

// Bytes of waiting lines beyond which a new line is dropped: lines can be long (a script's
// message takes up to 64 KiB), and a count of lines alone would let the queue hold gigabytes.
inline constexpr std::size_t kLogQueueBytes = 32 * 1024 * 1024;

// Hands log lines from any thread to the one writer thread. Pushing never waits for the
// writer: when `capacity` lines, or lines of `byte_capacity` bytes in all, are waiting, a new
// line that would pass either is dropped.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity, std::size_t byte_capacity = kLogQueueBytes)
      : capacity_(capacity), byte_capacity_(byte_capacity) {}

  // False when the queue was full and the line was dropped.
  bool try_push(std::string line);

  // Waits until lines are waiting or the queue is closed; moves every waiting line into
  // `out` (which is cleared first). False once the queue is closed and empty.
  bool pop_all(std::vector<std::string>& out);

  // Tells flush() that the lines from the last pop_all have been written.
  void mark_written(std::size_t count);

  // Waits until every line accepted before this call has been written.
  void flush();
  // The same, for at most `limit`; false when lines were still unwritten then.
  bool flush_for(std::chrono::milliseconds limit);

  // Wakes the writer for the last time; lines still waiting are still handed out.
  void close();

 private:
  const std::size_t capacity_;
  const std::size_t byte_capacity_;
  std::size_t bytes_ = 0;  // of the waiting lines
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable written_;
  std::vector<std::string> lines_;
  std::uint64_t accepted_ = 0;
  std::uint64_t done_ = 0;
  bool closed_ = false;
};

}  // namespace tw
