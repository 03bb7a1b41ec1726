/*
 * Keeps a per-thread pointer to the stop in force, set and restored by scopes, and passes charges
 * and time queries to callbacks where they are set. The pointer is borrowed, so a stop must
 * outlive its scope.
 */
#include "imaging/work_stop.hpp"

#include <utility>

#include "base/error.hpp"

namespace tw {

namespace {
// Null at first on every new thread, so a helper sees no stop through it unless it opens its own
// scope.
thread_local const WorkStop* t_stop = nullptr;
}

WorkStop::WorkStop(std::string reason) : reason_(std::move(reason)) {}

void WorkStop::check() const {
  if (requested()) throw Error(reason_);
}

void WorkStop::charge(std::chrono::nanoseconds cpu) const noexcept {
  if (cpu <= std::chrono::nanoseconds::zero()) return;
  // fetch_add returns the sum before this charge, hence the second addition: charges of 5 and then
  // 3 report 5 and 8.
  const std::int64_t total =
      charged_.fetch_add(cpu.count(), std::memory_order_relaxed) + cpu.count();
  if (watcher_ != nullptr) watcher_(watcher_context_, std::chrono::nanoseconds(total));
}

std::optional<std::chrono::nanoseconds> WorkStop::time_left() const noexcept {
  if (time_left_ == nullptr) return std::nullopt;
  return time_left_(time_left_context_);
}

std::optional<double> WorkStop::avif_cost() const noexcept {
  const double cost = avif_cost_.load(std::memory_order_relaxed);
  if (cost < 0) return std::nullopt;
  return cost;
}

WorkStopScope::WorkStopScope(const WorkStop& stop) noexcept : previous_(t_stop) {
  t_stop = &stop;
}

WorkStopScope::~WorkStopScope() {
  t_stop = previous_;
}

const WorkStop* current_work_stop() noexcept {
  return t_stop;
}

bool work_stop_requested() noexcept {
  return t_stop != nullptr && t_stop->requested();
}

void check_work_stop() {
  if (t_stop != nullptr) t_stop->check();
}

}  // namespace tw
