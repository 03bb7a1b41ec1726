#pragma once

#include <time.h>

#include <chrono>
#include <mutex>
#include <string>

#include "core/script/cpu_time_alarm.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

// The CPU time one attempt at a file may use: its script and every decode, resize and encode of
// its plan, on its own thread and on every thread that works for it. The slowest honest plan
// measured, an AVIF of the largest picture the size limit admits encoded on one thread, takes a
// fraction of it (see README's "Limits").
inline constexpr std::chrono::seconds kAttemptCpuBudget{600};

// "processing stopped: an attempt at a file may use 600 s of CPU time"
std::string attempt_budget_message(std::chrono::nanoseconds budget);

// Holds one attempt to its budget while it lives. The attempt's time is its thread's CPU time
// since the budget was made and what the threads working for it charge to its WorkStop (resize
// and colour-conversion bands, libaom's threads). Once that reaches `budget`, the attempt's
// imaging work is asked to stop (it stops where it can: between rows, scans, bands and encodes,
// inside libwebp), and check_work_stop() between the plan's operations fails too, with
// attempt_budget_message. An alarm on the thread's CPU clock, brought forward by each charge,
// catches the thread's own time; a charge that passes the budget stops the work at once. Work
// that cannot be stopped once it runs (an AVIF encode) asks first how much is left. Made and
// dropped on the attempt's thread.
class AttemptBudget {
 public:
  explicit AttemptBudget(std::chrono::nanoseconds budget);
  AttemptBudget(const AttemptBudget&) = delete;
  AttemptBudget& operator=(const AttemptBudget&) = delete;

 private:
  static void ring(void* stop) noexcept;
  static void charged(void* budget, std::chrono::nanoseconds total) noexcept;
  static std::chrono::nanoseconds time_left(const void* budget) noexcept;

  const std::chrono::nanoseconds budget_;
  clockid_t thread_clock_{};
  const std::chrono::nanoseconds start_;  // the thread's CPU time when the budget was made
  WorkStop stop_;
  std::mutex charging_;  // one charge at a time moves the alarm, by the latest total
  CpuTimeAlarm alarm_;
  WorkStopScope scope_;
};

}  // namespace tw
