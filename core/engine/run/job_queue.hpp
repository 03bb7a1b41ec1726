#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/engine/file_job.hpp"

namespace tw {

// An unbounded queue with any number of takers. Once closed it accepts nothing more, but
// takers still receive everything already queued; after that they are told it is over.
template <class T>
class ClosableQueue {
 public:
  ClosableQueue() = default;
  ClosableQueue(const ClosableQueue&) = delete;
  ClosableQueue& operator=(const ClosableQueue&) = delete;

  // Never blocks on the takers. False (and the item is dropped) once the queue is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the next item; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take_front();
  }

  // The next item if one is waiting now.
  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take_front();
  }

  // Wakes every waiting taker; the items already queued stay to be taken.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // Runs `f` on each queued item, oldest first, with the queue locked.
  template <class F>
  void for_each(F&& f) const {
    std::lock_guard lock(mutex_);
    for (const T& item : items_)
      f(item);
  }

 private:
  std::optional<T> take_front() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The engine's queue of settled files; the workers take from it until it is closed and empty.
using JobQueue = ClosableQueue<FileJob>;

}  // namespace tw
