/*
 * Checks the text side of logging: timestamps and dates from a time and an offset, file and
 * standard error lines, escaping of control characters, and levels and filters read from text.
 * Expected results are spelled out in full, so a change of a single space shows.
 */
#include "core/log/log_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>
#include <utility>

#include "core/log/log_filter.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LogFormat, Timestamp) {
  struct Case {
    LogTime time;
    std::optional<seconds> offset;
    std::string expected;
    std::string date;
  };
  const LogTime june1 = sys_days{2025y / June / 1};
  // The offset is added before the time is split: 500 ms before midnight UTC plus 8 hours is
  // 07:59:59.500 on June 1. A missing offset prints as UTC. The last row adds 2,928,000 days,
  // which passes the year 9999 and gives a placeholder and an empty date.
  const Case cases[] = {
      {june1 + 8h + 30min + 123ms, seconds(0), "2025-06-01 08:30:00.123", "2025-06-01"},
      {june1 + 8h + 30min + 123ms, std::nullopt, "2025-06-01 08:30:00.123", "2025-06-01"},
      // The sub-second part is cut, not rounded.
      {june1 + 999999us, seconds(0), "2025-06-01 00:00:00.999", "2025-06-01"},
      // The offset moves the date both ways.
      {june1 - 500ms, hours(8), "2025-06-01 07:59:59.500", "2025-06-01"},
      {june1 + 3h + 5min + 7s, -hours(5), "2025-05-31 22:05:07.000", "2025-05-31"},
      {june1 + 3h, minutes(330), "2025-06-01 08:30:00.000", "2025-06-01"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 250ms, seconds(0),
       "1969-12-31 23:59:59.250", "1969-12-31"},
      {june1, hours(24 * 366 * 8000), "<unknown time>", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(c.time, c.offset), c.expected);
    EXPECT_EQ(format_date(c.time, c.offset), c.date);
  }
}

TEST(LogFormat, FileLine) {
  const std::string ts = "2025-06-01 08:30:00.123";
  // Levels are right-aligned to five characters, so INFO and WARN have two spaces before them and
  // ERROR has one.
  EXPECT_EQ(format_file_line(ts, LogLevel::Info, kLogTarget, "app start version=0.9.7"),
            "2025-06-01 08:30:00.123  INFO kestrane_core::logging: app start version=0.9.7\n");
  EXPECT_EQ(format_file_line(ts, LogLevel::Warn, kLogTarget, "x"),
            "2025-06-01 08:30:00.123  WARN kestrane_core::logging: x\n");
  // One event is one line, whatever the message holds.
  EXPECT_EQ(format_file_line(ts, LogLevel::Error, "app::focus", "two\nlines"),
            "2025-06-01 08:30:00.123 ERROR app::focus: two\\nlines\n");
}

TEST(LogFormat, StandardErrorLineKeepsTheLevelText) {
  EXPECT_EQ(format_stderr_line("2025-06-01 08:30:00.123", "WARN", "x"),
            "2025-06-01 08:30:00.123 [WARN] x\n");
  // Unlike in the file line, the level is the caller's own text, neither padded nor mapped, so it
  // needs escaping just as the message does.
  EXPECT_EQ(format_stderr_line("2025-06-01 08:30:00.123", "warn", ""),
            "2025-06-01 08:30:00.123 [warn] \n");
  EXPECT_EQ(format_stderr_line("2025-06-01 08:30:00.123", "WA\nRN", "a\r\nb"),
            "2025-06-01 08:30:00.123 [WA\\nRN] a\\r\\nb\n");
}

TEST(LogFormat, EscapeControls) {
  struct Case {
    std::string text, bare, in_quotes;
  };
  // Two expectations per text, because backslashes and quotes are escaped only inside quotes. The
  // NUL row passes its length of 5, since a plain literal would end at the zero byte.
  const Case cases[] = {
      {"photo.jpg", "photo.jpg", "photo.jpg"},
      {"a\nb", "a\\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0x", 5), "nul\\0x", "nul\\0x"},
      // The other C0 controls, DEL and C1 (NEL among them) by their code point.
      {"\v\f\x1b[2K\x7f", "\\u{b}\\u{c}\\u{1b}[2K\\u{7f}", "\\u{b}\\u{c}\\u{1b}[2K\\u{7f}"},
      {"next\u0085line\u009f", "next\\u{85}line\\u{9f}", "next\\u{85}line\\u{9f}"},
      // Printable text stays, non-ASCII included; quotes and backslashes only inside quotes.
      {"\u00a0é照片", "\u00a0é照片", "\u00a0é照片"},
      {"C:\\in\\\"b\".jpg", "C:\\in\\\"b\".jpg", "C:\\\\in\\\\\\\"b\\\".jpg"},
      // A byte that is not UTF-8 is kept as it is.
      {"bad\xff\n", "bad\xff\\n", "bad\xff\\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_controls(c.text), c.bare);
    EXPECT_EQ(escape_controls(c.text, /*in_quotes=*/true), c.in_quotes);
  }
}

TEST(LogFormat, LevelFromText) {
  // Only the exact words WARN and ERROR select their level; other case, a trailing space, DEBUG or
  // empty text all fall back to Info.
  const std::pair<std::string_view, LogLevel> cases[] = {
      {"WARN", LogLevel::Warn}, {"ERROR", LogLevel::Error}, {"INFO", LogLevel::Info},
      {"warn", LogLevel::Info}, {"Error", LogLevel::Info},  {"DEBUG", LogLevel::Info},
      {"", LogLevel::Info},     {"WARN ", LogLevel::Info},
  };
  for (const auto& [text, level] : cases)
    EXPECT_EQ(level_from_text(text), level) << text;
}

TEST(LogFilter, SystemFilterText) {
  const LogFilter filter("kestrane_core=info,warn");
  struct Case {
    std::string_view target;
    LogLevel level;
    bool passes;
  };
  // The last row keeps the match from running backwards: kestrane is shorter than the directive's
  // kestrane_core, so the bare warn applies and Info is refused.
  const Case cases[] = {
      {kLogTarget, LogLevel::Error, true},       {kLogTarget, LogLevel::Warn, true},
      {kLogTarget, LogLevel::Info, true},        {kLogTarget, LogLevel::Debug, false},
      {kLogTarget, LogLevel::Trace, false},      {"kestrane_core", LogLevel::Info, true},
      {"app::tray_menu", LogLevel::Info, false}, {"app::tray_menu", LogLevel::Warn, true},
      {"app::focus", LogLevel::Error, true},     {"app::focus", LogLevel::Debug, false},
      {"kestrane", LogLevel::Info, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter.allows(c.target, c.level), c.passes) << c.target << " " << level_name(c.level);
  }
}

TEST(LogFilter, MostSpecificDirectiveWins) {
  // Spaces around directives are ignored, and the unknown level in bogus=loud does not spoil the
  // rest. a::x gets error from a, a::b::c gets debug from the longer a::b, and other gets the bare
  // trace.
  const LogFilter filter(" a=error, a::b=debug ,trace,bogus=loud");
  EXPECT_FALSE(filter.allows("a::x", LogLevel::Warn));
  EXPECT_TRUE(filter.allows("a::b::c", LogLevel::Debug));
  EXPECT_TRUE(filter.allows("other", LogLevel::Trace));
  EXPECT_FALSE(LogFilter("x=off").allows("x", LogLevel::Error));
  // With no directive at all, not even Error passes.
  EXPECT_FALSE(LogFilter("").allows("x", LogLevel::Error));
}

}  // namespace
}  // namespace tw
