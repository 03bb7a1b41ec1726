#include "core/script/utc_time.hpp"

namespace tw {

// Howard Hinnant's days_from_civil inverse: eras of 400 years starting on March 1st, so the
// leap day falls at the end of each computed year.
CivilDate civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) /
      365;  // [0, 399]
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;                // [0, 11]
  const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

UtcTime utc_from_clock(const timespec& reading) noexcept {
  // tv_nsec is never negative, so tv_sec is already the reading rounded down.
  const std::int64_t seconds = reading.tv_sec > 0 ? static_cast<std::int64_t>(reading.tv_sec) : 0;
  const std::int64_t of_day = seconds % 86400;
  return {civil_from_days(seconds / 86400), static_cast<unsigned>(of_day / 3600),
          static_cast<unsigned>(of_day % 3600 / 60), static_cast<unsigned>(of_day % 60)};
}

}  // namespace tw
