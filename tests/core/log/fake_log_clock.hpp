/*
 * Supplies a LogClock whose time and UTC offset a test can change while a logger is using it. The
 * functions that clock() returns hold a pointer to this object, so it must outlive them.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "core/log/log_clock.hpp"

namespace tw {

// A clock the test sets by hand; the writer thread may read it at any time.
class FakeLogClock {
 public:
  explicit FakeLogClock(LogTime now, std::optional<std::chrono::seconds> offset = std::nullopt)
      : now_(now.time_since_epoch().count()), offset_(offset ? offset->count() : kNoOffset) {}

  void set(LogTime now) { now_ = now.time_since_epoch().count(); }
  void set_offset(std::chrono::seconds offset) { offset_ = offset.count(); }

  LogClock clock() {
    return LogClock{
        [this] { return LogTime(LogTime::duration(now_.load())); },
        [this](LogTime) -> std::optional<std::chrono::seconds> {
          const auto offset = offset_.load();
          if (offset == kNoOffset) return std::nullopt;
          return std::chrono::seconds(offset);
        },
    };
  }

 private:
  // Stands for an unknown offset inside a plain atomic integer; clock() turns it back into
  // nullopt, so a real offset must not equal it.
  static constexpr long long kNoOffset = -1'000'000'000;
  std::atomic<LogTime::rep> now_;
  std::atomic<long long> offset_;
};

}  // namespace tw
