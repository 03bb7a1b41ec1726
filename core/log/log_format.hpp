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

// `text` with every control character (C0, DEL and C1) written as an escape: "\n", "\r", "\t",
// "\0", and "\u{1b}" for the others. Outside text inside a log line goes through it, so a file
// name cannot end the line and forge an entry of its own. With `in_quotes`, backslashes and
// double quotes are escaped too, for text shown between double quotes. Bytes that are not UTF-8
// stay as they are.
std::string escape_controls(std::string_view text, bool in_quotes = false);

// A line of the daily file: timestamp, the level right-aligned in five characters, target,
// ": ", message with its control characters escaped, and a line feed: one event, one line.
std::string format_file_line(std::string_view timestamp, LogLevel level, std::string_view target,
                             std::string_view message);

// A line for standard error before the log is set up; the level text is shown as given, and
// like the message with its control characters escaped.
std::string format_stderr_line(std::string_view timestamp, std::string_view level_text,
                               std::string_view message);

}  // namespace tw
