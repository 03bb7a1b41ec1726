#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/engine/watch/watcher.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/inotify_queue_limit.hpp"

namespace tw {

// A watcher whose kernel queue holds only 16 events, and whose thread can be held inside a
// report while the test makes far more happen than that: what happens meanwhile is lost for
// certain, and the watcher finds the overflow once it is released. Every notice also goes to
// `forward`, when set, on the watcher's thread.
class LossyWatcher {
 public:
  static constexpr long kQueueEvents = 16;

  // Check `ok()`; without it `why` says why no such watcher can be made (the limit needs root).
  explicit LossyWatcher(std::string& why, WatchHandler forward = {})
      : forward_(std::move(forward)) {
    auto made = with_inotify_queue_limit(kQueueEvents, why, [&] {
      return std::make_unique<Watcher>([this](const WatchNotice& notice) { on_notice(notice); },
                                       WatcherOptions{.log = log.sink()});
    });
    if (made) watcher_ = std::move(*made);
  }
  ~LossyWatcher() {
    release();
    watcher_.reset();
  }

  bool ok() const { return watcher_ != nullptr; }
  Watcher& watcher() { return *watcher_; }

  // The watcher's thread stops inside its next report until `release`.
  void hold_next() {
    std::lock_guard lock(mutex_);
    state_ = State::armed;
  }
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return state_ == State::held; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::free;
    }
    changed_.notify_all();
  }

  bool overflowed() const {
    for (const std::string& line : log.lines())
      if (line.starts_with("WARN File watch event queue overflowed")) return true;
    return false;
  }

  LogRecorder log;
  ReportedPaths reported;

 private:
  enum class State { free, armed, held };

  void on_notice(const WatchNotice& notice) {
    {
      std::unique_lock lock(mutex_);
      if (state_ == State::armed) {
        state_ = State::held;
        changed_.notify_all();
        changed_.wait(lock, [&] { return state_ == State::free; });
      }
    }
    record_(notice);
    if (forward_) forward_(notice);
  }

  WatchHandler forward_;
  WatchHandler record_ = reported.handler();
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::free;
  std::unique_ptr<Watcher> watcher_;  // last: its thread stops before the rest goes
};

}  // namespace tw
