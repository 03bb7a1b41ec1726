/*
 * Measures each wait from the moment the previous tick was taken.
 */
#include "core/engine/run/ticker.hpp"

#include <functional>
#include <utility>

namespace tw {

// due_ calls the member clock_, as the parameter is already moved from; clock_ and period_ must
// stay declared before it.
Ticker::Ticker(MonoClock clock, std::chrono::milliseconds period)
    : clock_(std::move(clock)), period_(period), due_(clock_() + period) {}

bool Ticker::ready() const {
  return clock_() >= due_;
}

bool Ticker::take() {
  const MonoTime now = clock_();
  if (now < due_) return false;
  due_ = now + period_;
  return true;
}

}  // namespace tw
