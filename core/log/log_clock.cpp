/*
 * Supplies the log's real clock and zone offset, and numbers UTC days.
 */
#include "core/log/log_clock.hpp"

#include <time.h>

#include <type_traits>

namespace tw {

LogClock LogClock::system() {
  return LogClock{
      [] { return std::chrono::system_clock::now(); },
      [](LogTime time) -> std::optional<std::chrono::seconds> {
        const time_t t = std::chrono::system_clock::to_time_t(time);
        struct tm local {};
        if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
        return std::chrono::seconds(local.tm_gmtoff);
      },
  };
}

std::int64_t utc_day_number(LogTime time) {
  // Rounds down, so 1970-01-02 23:59 gives 1, while an hour before the epoch gives -1 and is
  // raised to 0.
  const auto days = std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
  return days < 0 ? 0 : days;
}

}  // namespace tw
