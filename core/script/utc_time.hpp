#pragma once

#include <cstdint>
#include <ctime>

namespace tw {

struct CivilDate {
  std::int64_t year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// The proleptic Gregorian date `days` days after 1970-01-01.
CivilDate civil_from_days(std::int64_t days) noexcept;

struct UtcTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  bool operator==(const UtcTime&) const = default;
};

// The UTC calendar time of a wall-clock reading; readings before 1970 count as 1970-01-01.
UtcTime utc_from_clock(const timespec& reading) noexcept;

}  // namespace tw
