#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine/history/notify_sink.hpp"

namespace tw {

using NotifierClock = std::function<std::chrono::steady_clock::time_point()>;

// Keeps the notifications of one worker down to a bearable number: the first result of a
// window of at least 30 seconds is shown, and every result of the window, that one included,
// is counted into a summary shown when the next result opens a new window. There is no
// timer, so counts still open when the Notifier goes away are never shown.
class Notifier {
 public:
  static constexpr std::chrono::seconds kWindow{30};

  explicit Notifier(
      std::shared_ptr<NotifySink> sink,
      NotifierClock clock = [] { return std::chrono::steady_clock::now(); });
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // One processed file. A title containing "failed" counts as a failure.
  void notify_result(const std::string& title, const std::string& body);

 private:
  const std::shared_ptr<NotifySink> sink_;
  const NotifierClock clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_flush_;
  std::uint32_t ok_count_ = 0;
  std::uint32_t failed_count_ = 0;
};

}  // namespace tw
