#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "core/engine/mono_clock.hpp"

namespace tw {

// The tray menu's sign of life. Every showing is remembered with its time and the window's
// generation; the page's resize calls are heartbeats. Times are on the monotonic clock, so a
// step of the wall clock neither fakes nor hides a dead page.
class TrayMenuWatch {
 public:
  explicit TrayMenuWatch(MonoClock clock = steady_now) : clock_(std::move(clock)) {}

  struct Showing {
    std::int64_t show_ms = 0;  // monotonic milliseconds
    std::uint64_t generation = 0;
  };

  Showing begin_showing() const;
  void heartbeat();
  // No heartbeat since the showing (one in the same millisecond counts) and no rebuild since.
  bool stale(const Showing& showing) const;
  void rebuilt() { generation_.fetch_add(1); }
  std::uint64_t generation() const { return generation_.load(); }

 private:
  std::int64_t now_ms() const;

  MonoClock clock_;
  // Before any heartbeat: older than every showing.
  std::atomic<std::int64_t> last_heartbeat_ms_{-1};
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace tw
