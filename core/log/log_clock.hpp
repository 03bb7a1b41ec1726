#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tw {

using LogTime = std::chrono::system_clock::time_point;

// Where the log takes its time from. Tests replace both parts to fix "now" and the zone.
struct LogClock {
  // The current wall-clock time.
  std::function<LogTime()> now;
  // The local zone's offset from UTC at `time`; nothing when it cannot be determined.
  std::function<std::optional<std::chrono::seconds>(LogTime time)> utc_offset;

  // CLOCK_REALTIME and the process's time zone.
  static LogClock system();
};

// Days since 1970-01-01 of the UTC date of `time`; a time before 1970 counts as day 0.
std::int64_t utc_day_number(LogTime time);

}  // namespace tw
