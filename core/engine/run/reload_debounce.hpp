#pragma once

#include <chrono>
#include <optional>

#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_timings.hpp"

namespace tw {

// Gathers a burst of reload requests into one reload: it is due a fixed delay after the
// first request, and later requests in the burst do not move it.
class ReloadDebounce {
 public:
  explicit ReloadDebounce(std::chrono::milliseconds delay = kReloadDelay) : delay_(delay) {}

  void requested(MonoTime now) {
    if (!first_) first_ = now;
  }
  bool pending() const { return first_.has_value(); }
  // A clock that reads earlier than the first request counts as not yet.
  bool due(MonoTime now) const { return first_ && now >= *first_ && now - *first_ >= delay_; }
  void clear() { first_.reset(); }

 private:
  std::chrono::milliseconds delay_;
  std::optional<MonoTime> first_;
};

}  // namespace tw
