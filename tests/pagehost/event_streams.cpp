/*
 * Passes event messages from the threads that emit them to the threads that write them to pages.
 * An emit queues a copy on each open stream whose window listens to the event, and the stream's
 * writer takes them off one at a time with a timed wait. The registry's lock is taken before a
 * stream's own and never the other way round, so the two cannot deadlock.
 */
#include "tests/pagehost/event_streams.hpp"

#include <algorithm>

namespace tw::pagehost {

void EventStream::push(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(message));
  }
  ready_.notify_all();
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
  // Closing wins over messages still queued: with two waiting, next() gives nothing and neither is
  // delivered. A timeout looks the same to the caller, who has to ask closed() to tell them apart.
  if (closed_ || queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool EventStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<EventStream> EventStreams::open(const std::string& window) {
  auto stream = std::make_shared<EventStream>(window);
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventStreams::remove(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::uint64_t EventStreams::listen(const std::string& window, const std::string& event) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{window, event});
  return id;
}

void EventStreams::unlisten(const std::string& window, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = listeners_.find(id);
  // A page can only drop its own window's listeners.
  if (found != listeners_.end() && found->second.window == window) listeners_.erase(found);
}

std::size_t EventStreams::emit(const std::string& event, const std::string& message,
                               const std::optional<std::string>& target) {
  std::lock_guard lock(mutex_);
  const auto listens = [&](const std::string& window) {
    // Asks whether there is a match, not how many, so two listeners of one event in a window still
    // queue the message once per stream.
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const auto& entry) {
      return entry.second.window == window && entry.second.event == event;
    });
  };
  std::size_t reached = 0;
  for (const auto& stream : streams_) {
    if (target && stream->window() != *target) continue;
    if (!listens(stream->window())) continue;
    stream->push(message);
    ++reached;
  }
  return reached;
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_)
    stream->close();
}

}  // namespace tw::pagehost
