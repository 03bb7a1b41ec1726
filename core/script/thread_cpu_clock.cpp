/*
 * Answers from a per-thread cached reading of the CPU clock, and makes the system call again once
 * the steady clock shows that reading to be too old.
 */
#include "core/script/thread_cpu_clock.hpp"

#include <sys/types.h>
#include <time.h>

namespace tw {
namespace {

std::chrono::nanoseconds read_thread_cpu_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct LastReading {
  std::chrono::steady_clock::time_point at;
  // Negative until the first reading, which forces one on a thread's first call.
  std::chrono::nanoseconds cpu{-1};
};

}  // namespace

std::chrono::nanoseconds thread_cpu_time() {
  thread_local LastReading last;
  const auto now = std::chrono::steady_clock::now();
  if (last.cpu.count() < 0 || now - last.at >= kThreadCpuRefresh) {
    last.cpu = read_thread_cpu_clock();
    last.at = now;
  }
  return last.cpu;
}

}  // namespace tw
