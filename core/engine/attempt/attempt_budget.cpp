/*
 * Adds the CPU time of the attempt's own thread to the time charged by its helpers, and requests a
 * stop when the sum reaches the budget. The alarm catches a thread that runs on without charges,
 * and each charge moves it. time_left() works out the same sum on demand.
 */
#include "core/engine/attempt/attempt_budget.hpp"

#include <fmt/format.h>
#include <pthread.h>

namespace tw {

namespace {

std::chrono::nanoseconds reading(clockid_t clock) noexcept {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

clockid_t this_thread_clock() noexcept {
  // Stays if the call below fails. The id that call gives names this thread, so charged() reads
  // the right clock from a helper thread too.
  clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
  ::pthread_getcpuclockid(::pthread_self(), &clock);
  return clock;
}

}  // namespace

std::string attempt_budget_message(std::chrono::nanoseconds budget) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  const std::string amount =
      seconds == budget
          ? fmt::format("{} s", seconds.count())
          : fmt::format("{} ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(budget).count());
  return fmt::format("processing stopped: an attempt at a file may use {} of CPU time", amount);
}

AttemptBudget::AttemptBudget(std::chrono::nanoseconds budget)
    : budget_(budget),
      thread_clock_(this_thread_clock()),
      start_(reading(thread_clock_)),
      stop_(attempt_budget_message(budget)),
      alarm_(budget, ring, &stop_),
      scope_(stop_) {
  stop_.watch_charges(charged, this);
  stop_.watch_time_left(time_left, this);
}

void AttemptBudget::ring(void* stop) noexcept {
  static_cast<WorkStop*>(stop)->request();
}

// On the charging thread: the attempt's own thread, or one working for it.
void AttemptBudget::charged(void* context, std::chrono::nanoseconds) noexcept {
  auto& self = *static_cast<AttemptBudget*>(context);
  // Total and alarm change under one lock, so an older, smaller total cannot move the alarm back.
  const std::lock_guard<std::mutex> lock(self.charging_);
  const std::chrono::nanoseconds charged = self.stop_.charged();
  if (reading(self.thread_clock_) - self.start_ + charged >= self.budget_) {
    self.stop_.request();
    return;
  }
  // With a 600 s budget and 100 s charged, it rings 500 s of thread time after start_.
  self.alarm_.ring_at(self.start_ + self.budget_ - charged);
}

// On the attempt's thread, whose clock it reads.
std::chrono::nanoseconds AttemptBudget::time_left(const void* context) noexcept {
  const auto& self = *static_cast<const AttemptBudget*>(context);
  // Negative once the budget is overrun.
  return self.budget_ - (reading(self.thread_clock_) - self.start_) - self.stop_.charged();
}

}  // namespace tw
