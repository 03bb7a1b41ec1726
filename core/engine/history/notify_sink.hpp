#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw {

// Where the engine's desktop notifications go. Called from worker threads, possibly from
// several at once, so every implementation must be thread-safe and must return quickly.
class NotifySink {
 public:
  virtual ~NotifySink() = default;
  virtual void show(const std::string& title, const std::string& body) = 0;
};

// A sink that hands every notification to `show` (which must itself be thread-safe); with an
// empty function, notifications go nowhere.
std::shared_ptr<NotifySink> make_notify_sink(
    std::function<void(const std::string& title, const std::string& body)> show);

}  // namespace tw
