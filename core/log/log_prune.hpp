#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tw {

// Days that a daily log file is kept.
inline constexpr std::int64_t kLogKeepDays = 14;

// The day number (days since 1970-01-01) of the date that ends a file name such as
// "app.log.2025-06-01": the part after the last dot must be year-month-day with a year of
// 1 to 9999, a month of 1 to 12 and a day of 1 to 31. The day is not checked against the
// month, so "2025-02-31" is the day after "2025-02-30".
std::optional<std::int64_t> log_file_day(std::string_view name);

// Deletes the files in `folder` whose name carries a date more than kLogKeepDays before the
// day `today`, whatever their prefix. Folders and anything that cannot be deleted or read
// are left alone, quietly.
void prune_log_files(const std::filesystem::path& folder, std::int64_t today);

}  // namespace tw
