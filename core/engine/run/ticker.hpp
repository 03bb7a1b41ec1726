#pragma once

#include <chrono>

#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_timings.hpp"

namespace tw {

// The run loop's periodic wake-up. A tick is due one period after the ticker was made and
// then one period after each tick was taken, so a loop that falls behind never finds a pile
// of ticks waiting.
class Ticker {
 public:
  explicit Ticker(MonoClock clock = steady_now, std::chrono::milliseconds period = kTickPeriod);

  MonoTime due() const { return due_; }
  bool ready() const;
  // Takes the tick when it is due and schedules the next one; false when it is not due yet.
  bool take();
  const MonoClock& clock() const { return clock_; }

 private:
  MonoClock clock_;
  std::chrono::milliseconds period_;
  MonoTime due_;
};

}  // namespace tw
