#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// A request to stop one piece of imaging work before it is done (a file's decode, resize and
// encodes), the error the work then ends with, and the CPU time its helper threads spent. Whoever
// owns the work asks for the stop, from any thread or from a signal handler; the work looks where
// it can stop cleanly: between rows, bands and encodes, in libjpeg's progress monitor and in
// libwebp's progress hook. A single library call without such a hook (an AVIF encode) runs to its
// end first, so it does not start when its expected cost passes the time the work has left.
class WorkStop {
 public:
  explicit WorkStop(std::string reason);
  WorkStop(const WorkStop&) = delete;
  WorkStop& operator=(const WorkStop&) = delete;

  // Async-signal-safe.
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
  // Throws Error(reason) once a stop was requested.
  void check() const;
  const std::string& reason() const noexcept { return reason_; }

  // CPU time spent for the work on threads other than the one it runs on (resize and
  // colour-conversion bands, the AVIF encoder's own threads), added by whichever thread spent
  // or measured it.
  void charge(std::chrono::nanoseconds cpu) const noexcept;
  std::chrono::nanoseconds charged() const noexcept {
    return std::chrono::nanoseconds(charged_.load(std::memory_order_relaxed));
  }
  // Called after each charge, on the charging thread, with the total so far: where the work's
  // owner stops work whose whole CPU time is up. Set before the work starts.
  using ChargeWatcher = void (*)(void* context, std::chrono::nanoseconds charged) noexcept;
  void watch_charges(ChargeWatcher watcher, void* context) noexcept {
    watcher_ = watcher;
    watcher_context_ = context;
  }

  // The CPU time the work may still use, where its owner holds it to a budget: asked before a
  // step that cannot be stopped once it runs. Set before the work starts.
  using TimeLeft = std::chrono::nanoseconds (*)(const void* context) noexcept;
  void watch_time_left(TimeLeft time_left, const void* context) noexcept {
    time_left_ = time_left;
    time_left_context_ = context;
  }
  // Nothing when the work has no budget.
  std::optional<std::chrono::nanoseconds> time_left() const noexcept;

  // What the work's last AVIF encode, which nothing stops once it runs, cost in CPU time per
  // pixel on every thread: what the next one is expected to cost.
  void note_avif_cost(double ns_per_pixel) const noexcept {
    avif_cost_.store(ns_per_pixel, std::memory_order_relaxed);
  }
  std::optional<double> avif_cost() const noexcept;

 private:
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::atomic<bool> requested_{false};
  const std::string reason_;
  mutable std::atomic<std::int64_t> charged_{0};
  ChargeWatcher watcher_ = nullptr;
  void* watcher_context_ = nullptr;
  TimeLeft time_left_ = nullptr;
  const void* time_left_context_ = nullptr;
  mutable std::atomic<double> avif_cost_{-1.0};  // below zero: no encode yet
};

// Makes `stop` the one the calling thread's imaging work looks at, for this object's life; the
// one before it is looked at again afterwards. Threads the work starts for itself (resize bands)
// are handed it by the work.
class WorkStopScope {
 public:
  explicit WorkStopScope(const WorkStop& stop) noexcept;
  ~WorkStopScope();
  WorkStopScope(const WorkStopScope&) = delete;
  WorkStopScope& operator=(const WorkStopScope&) = delete;

 private:
  const WorkStop* previous_;
};

// The calling thread's stop, or null when none is in scope.
const WorkStop* current_work_stop() noexcept;

// Whether the calling thread's work has been asked to stop.
bool work_stop_requested() noexcept;

// Throws the calling thread's stop's error once it has been asked for; nothing otherwise.
void check_work_stop();

}  // namespace tw
