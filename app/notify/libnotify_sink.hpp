#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/engine/history/notify_sink.hpp"

namespace tw {

struct LibnotifySinkOptions {
  // Where the one report of an unreachable notification service goes, as a level and a
  // message; the application log when empty.
  std::function<void(std::string_view level, std::string_view message)> log;
  // Notifications waiting for the service; beyond this, new ones are dropped.
  std::size_t queue_capacity = 64;
};

// The desktop sink: every notification goes to the desktop's notification service through
// libnotify, from a thread of the sink's own. A hung service blocks a call for about 25 s,
// so callers only queue and never wait. A missing service is logged once and otherwise
// ignored.
class LibnotifySink final : public NotifySink {
 public:
  explicit LibnotifySink(LibnotifySinkOptions options = {});
  // Drops what is still queued; waits for a call to the service that is under way.
  ~LibnotifySink() override;
  LibnotifySink(const LibnotifySink&) = delete;
  LibnotifySink& operator=(const LibnotifySink&) = delete;

  // Queues one notification: the title as its summary line, the body as its text.
  void show(const std::string& title, const std::string& body) override;

  // Waits until everything queued so far has been handed to the service.
  void wait_idle();

 private:
  void run();

  LibnotifySinkOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The application's sink for the engine.
std::shared_ptr<NotifySink> make_desktop_notify_sink();

}  // namespace tw
