/*
 * Builds the text of log lines: times, dates, level names and messages made fit for a single line.
 * Both time formatters go through local_parts, so a timestamp and a date made from the same moment
 * and offset agree. The two line formatters take a finished timestamp and pass the message through
 * escape_controls before adding the line feed that ends the entry.
 */
#include "core/log/log_format.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/utf8.hpp"

namespace tw {

namespace {

struct LocalParts {
  int year;
  unsigned month, day;
  long hour, minute, second, millisecond;
};

std::optional<LocalParts> local_parts(LogTime time, std::optional<std::chrono::seconds> offset) {
  using namespace std::chrono;
  // The offset is added before the split into day and clock, so the date turns over at local
  // midnight: 23:30 UTC at +3600 seconds gives 00:30 of the next day.
  const auto local = floor<milliseconds>(time) + offset.value_or(seconds(0));
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms falls on
  // day -1 at 23:59:59.999.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (!date.ok() || year < 0 || year > 9999) return std::nullopt;
  const hh_mm_ss<milliseconds> clock{local - day};
  return LocalParts{year,
                    static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()),
                    static_cast<long>(clock.hours().count()),
                    static_cast<long>(clock.minutes().count()),
                    static_cast<long>(clock.seconds().count()),
                    static_cast<long>(clock.subseconds().count())};
}

}  // namespace

std::string_view level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  // Reached only by a value outside the enumeration.
  return "INFO";
}

LogLevel level_from_text(std::string_view text) noexcept {
  if (text == "WARN") return LogLevel::Warn;
  if (text == "ERROR") return LogLevel::Error;
  return LogLevel::Info;
}

std::string format_timestamp(LogTime time, std::optional<std::chrono::seconds> offset) {
  const auto p = local_parts(time, offset);
  if (!p) return "<unknown time>";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", p->year, p->month, p->day,
                     p->hour, p->minute, p->second, p->millisecond);
}

std::string format_date(LogTime time, std::optional<std::chrono::seconds> offset) {
  const auto p = local_parts(time, offset);
  // LogWriter takes an empty date as the sign to write nothing for that batch.
  if (!p) return {};
  return fmt::format("{:04}-{:02}-{:02}", p->year, p->month, p->day);
}

std::string escape_controls(std::string_view text, bool in_quotes) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = next_code_point(text, pos);
    if (!cp) {
      // The byte is copied and pos set just past it, whatever next_code_point left there, so the
      // loop advances and decoding resumes at the next byte.
      out += text[start];
      pos = start + 1;
      continue;
    }
    switch (*cp) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      case '"':
      case '\\':
        if (in_quotes) out += '\\';
        out += static_cast<char>(*cp);
        break;
      default:
        // The doubled braces are fmt's form for literal ones. Code points from 0xa0 up are copied
        // as their original bytes.
        if (*cp < 0x20 || (*cp >= 0x7f && *cp < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
        else
          out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string format_file_line(std::string_view timestamp, LogLevel level, std::string_view target,
                             std::string_view message) {
  // The target goes in unescaped, so it must hold no line feed.
  return fmt::format("{} {:>5} {}: {}\n", timestamp, level_name(level), target,
                     escape_controls(message));
}

std::string format_stderr_line(std::string_view timestamp, std::string_view level_text,
                               std::string_view message) {
  return fmt::format("{} [{}] {}\n", timestamp, escape_controls(level_text),
                     escape_controls(message));
}

}  // namespace tw
