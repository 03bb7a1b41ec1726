#pragma once

#include <chrono>
#include <functional>

namespace tw {

using MonoTime = std::chrono::steady_clock::time_point;

// The engine's monotonic clock; tests pass one they move by hand.
using MonoClock = std::function<MonoTime()>;

inline MonoTime steady_now() {
  return std::chrono::steady_clock::now();
}

}  // namespace tw
