#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "core/log/daily_file.hpp"
#include "core/log/line_queue.hpp"
#include "core/log/log_clock.hpp"

namespace tw {

// The background thread that owns the daily files: callers only queue finished lines, the
// thread appends them to the file of the current local date.
class LogWriter {
 public:
  LogWriter(std::filesystem::path folder, std::string prefix, LogClock clock, std::size_t capacity,
            std::size_t byte_capacity = kLogQueueBytes);
  // Writes what is still queued, then stops the thread.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // False when the queue was full and the line was dropped.
  bool try_push(std::string line) { return queue_.try_push(std::move(line)); }

  // Waits until every line queued so far is in the file.
  void flush() { queue_.flush(); }
  bool flush_for(std::chrono::milliseconds limit) { return queue_.flush_for(limit); }

 private:
  void run();

  LogClock clock_;
  DailyFile file_;
  LineQueue queue_;
  std::thread thread_;
};

}  // namespace tw
