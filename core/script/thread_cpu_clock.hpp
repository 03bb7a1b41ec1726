#pragma once

#include <chrono>

namespace tw {

// How long a reading of the thread's CPU clock is answered again.
inline constexpr std::chrono::milliseconds kThreadCpuRefresh{5};

// The CPU time the calling thread has used (CLOCK_THREAD_CPUTIME_ID). Reading that clock is a
// system call, which would cost a script's instruction hook a tenth of its time, so it is read
// again only once the thread's monotonic clock has moved on by kThreadCpuRefresh. A thread uses
// no more CPU time than passes, so the answer is never behind by more than that.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tw
