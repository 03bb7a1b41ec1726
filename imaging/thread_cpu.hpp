#pragma once

#include <chrono>
#include <optional>

#include "imaging/work_stop.hpp"

namespace tw {

// The calling thread's CPU time so far.
std::chrono::nanoseconds this_thread_cpu_time() noexcept;

// The CPU time of this process's threads that have ended: the process's clock less what its
// live threads have used (each one's time on a CPU, from /proc/self/task), read within a
// millisecond or so of each other. Nothing when they cannot be read.
std::optional<std::chrono::nanoseconds> ended_threads_cpu_time() noexcept;

// Of that, what helper threads (HelperCpuCharge) had used by the time they ended.
std::chrono::nanoseconds ended_helpers_cpu_time() noexcept;

// Charges the CPU time a helper thread spends to `stop` (none: nothing is charged): from its
// construction to each charge() and to its destruction. Made and dropped on the helper thread,
// as the last thing it does.
class HelperCpuCharge {
 public:
  explicit HelperCpuCharge(const WorkStop* stop) noexcept;
  ~HelperCpuCharge();
  HelperCpuCharge(const HelperCpuCharge&) = delete;
  HelperCpuCharge& operator=(const HelperCpuCharge&) = delete;

  // Charges what was spent since the last charge.
  void charge() noexcept;

 private:
  const WorkStop* stop_;
  std::chrono::nanoseconds charged_until_;
};

}  // namespace tw
