/*
 * Passes log lines from many threads to one writer in batches, under a single mutex. After each
 * pop_all the writer must report the batch size through mark_written, because flushing waits until
 * done_ catches up with accepted_.
 */
#include "core/log/line_queue.hpp"

#include <utility>

namespace tw {

bool LineQueue::try_push(std::string line) {
  {
    const std::lock_guard lock(mutex_);
    // Subtracting avoids overflow, as bytes_ never exceeds the capacity: with 90 of 100 bytes
    // waiting, 10 more fit and 11 do not.
    if (closed_ || lines_.size() >= capacity_ || line.size() > byte_capacity_ - bytes_) {
      return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    ++accepted_;
  }
  ready_.notify_one();
  return true;
}

bool LineQueue::pop_all(std::vector<std::string>& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !lines_.empty(); });
  if (lines_.empty()) return false;
  out.swap(lines_);
  bytes_ = 0;
  return true;
}

void LineQueue::mark_written(std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    done_ += count;
  }
  written_.notify_all();
}

void LineQueue::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = accepted_;
  written_.wait(lock, [&] { return done_ >= target; });
}

bool LineQueue::flush_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = accepted_;
  return written_.wait_for(lock, limit, [&] { return done_ >= target; });
}

void LineQueue::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace tw
