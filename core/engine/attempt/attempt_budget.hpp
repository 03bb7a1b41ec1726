#pragma once

#include <chrono>
#include <string>

#include "core/script/cpu_time_alarm.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

// The CPU time of its thread one attempt at a file may use: the script, every decode, resize and
// encode of its plan. The slowest honest plan measured, an AVIF of the largest picture the size
// limit admits encoded on one thread, takes a fraction of it (see README's "Limits").
inline constexpr std::chrono::seconds kAttemptCpuBudget{600};

// "processing stopped: an attempt at a file may use 600 s of CPU time"
std::string attempt_budget_message(std::chrono::nanoseconds budget);

// Holds one attempt to its budget while it lives. Once the thread has used `budget` of CPU time
// since it was made, an alarm asks the attempt's imaging work to stop (it stops where it can:
// between rows, scans, bands and encodes, inside libwebp), and check_work_stop() between the
// plan's operations fails too, with attempt_budget_message. Made and dropped on the attempt's
// thread.
class AttemptBudget {
 public:
  explicit AttemptBudget(std::chrono::nanoseconds budget);
  AttemptBudget(const AttemptBudget&) = delete;
  AttemptBudget& operator=(const AttemptBudget&) = delete;

 private:
  static void ring(void* stop) noexcept;

  WorkStop stop_;
  CpuTimeAlarm alarm_;
  WorkStopScope scope_;
};

}  // namespace tw
