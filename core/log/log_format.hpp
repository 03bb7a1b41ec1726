#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log_clock.hpp"

namespace tw {

// Most severe first, so a level passes a threshold when it compares less or equal.
enum class LogLevel { Error, Warn, Info, Debug, Trace };

// The target of every line written through log_line and of panics.
inline constexpr std::string_view kLogTarget = "kestrane_core::logging";

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(LogLevel level) noexcept;

// WARN and ERROR by their exact upper-case text; anything else is INFO.
LogLevel level_from_text(std::string_view text) noexcept;

// "2025-06-01 08:30:00.123" at the given offset from UTC (UTC when there is none), or
// "<unknown time>" when the local year does not fit four digits.
std::string format_timestamp(LogTime time, std::optional<std::chrono::seconds> offset);

// "2025-06-01": the date part of the timestamp; empty when the year does not fit.
std::string format_date(LogTime time, std::optional<std::chrono::seconds> offset);

// A line of the daily file: timestamp, the level right-aligned in five characters, target,
// ": ", message and a line feed.
std::string format_file_line(std::string_view timestamp, LogLevel level, std::string_view target,
                             std::string_view message);

// A line for standard error before the log is set up; the level text is shown as given.
std::string format_stderr_line(std::string_view timestamp, std::string_view level_text,
                               std::string_view message);

}  // namespace tw
