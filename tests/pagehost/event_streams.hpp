#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::pagehost {

// One open server-sent-event stream of a page: the messages waiting to be written.
class EventStream {
 public:
  explicit EventStream(std::string window) : window_(std::move(window)) {}

  const std::string& window() const { return window_; }

  void push(std::string message);
  void close();

  // The next message, waiting at most `timeout`; nothing on a timeout or once closed.
  std::optional<std::string> next(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  std::string window_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// The event streams of every window and what each window listens to. A backend event reaches
// only the windows whose page listens to it, as the desktop shell delivers them.
class EventStreams {
 public:
  std::shared_ptr<EventStream> open(const std::string& window);
  void remove(const std::shared_ptr<EventStream>& stream);

  // Registers a listener of `event` for `window`; the id unlisten takes.
  std::uint64_t listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, std::uint64_t id);

  // Queues `message` (the JSON text of {event, payload}) on every open stream of every window
  // that listens to `event` (of `target` alone when given). The number of streams reached.
  std::size_t emit(const std::string& event, const std::string& message,
                   const std::optional<std::string>& target);

  // Ends every stream, so their writers finish.
  void close_all();

 private:
  struct Listener {
    std::string window, event;
  };

  std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tw::pagehost
