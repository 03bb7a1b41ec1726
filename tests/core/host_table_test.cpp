/*
 * Checks the log and clock functions that a Lua script reaches through `kestrane`, and the UTC
 * date arithmetic. A script runs through run_on_file as the body of on_file, and its result comes
 * back as the name of a single save action, so answer_of gives the tests a plain string to
 * compare. failure_of takes the same path but returns the error text. HostServices carries the
 * injected log sink or clock into the run, while the date code is compared with the C library's
 * gmtime_r.
 */
#include "core/host_table.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/run_on_file.hpp"
#include "core/utc_time.hpp"

namespace tw {
namespace {

// Month and day are not padded, so the text matches what a script gets by joining the integers
// with `..`, such as 2024-2-9.
std::string fmt_date(const CivilDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

const FileInfo kFile{"/in/a.png", "a.png", "a", "png", 1};

// Runs `body` as on_file and returns the name of the single save it answers with.
std::string answer_of(const std::string& body, HostServices services = {}) {
  const auto plan =
      run_on_file("function on_file(f)\n" + body + "\nend", kFile, std::move(services));
  // failure_of catches only Error, so a body that should have raised but just returned nothing
  // ends the test here.
  if (!plan || plan->size() != 1) throw std::runtime_error("no single action");
  return std::get<SaveAction>(plan->front()).name.value_or("(none)");
}

std::string failure_of(const std::string& body, HostServices services = {}) {
  try {
    answer_of(body, std::move(services));
  } catch (const Error& e) {
    return e.full();
  }
  return "(no error)";
}

// The sink holds `this`, so the object must stay where it is for as long as services made from it
// are in use.
struct CapturedLog {
  std::vector<std::pair<std::string, std::string>> lines;
  HostServices services() {
    HostServices s;
    s.log = [this](std::string_view level, std::string_view message) {
      lines.emplace_back(level, message);
    };
    return s;
  }
};

TEST(HostLog, TakesTheFirstArgumentAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"42", "script: 42"},
      {"2.0", "script: 2.0"},
      {"1.5", "script: 1.5"},
      {"-0.0", "script: -0.0"},
      {"'first', 'second'", "script: first"},
      {"'图片 ok'", "script: 图片 ok"},
      {"''", "script: "},
  };
  for (const auto& [argument, line] : cases) {
    SCOPED_TRACE(argument);
    CapturedLog log;
    // select('#', ...) counts returned values, so "0" shows that log returns nothing at all, not
    // even a nil.
    EXPECT_EQ(answer_of("local r = select('#', kestrane.log(" + argument +
                            "))\nreturn {{op = 'save', name = tostring(r)}}",
                        log.services()),
              "0");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "INFO");
    EXPECT_EQ(log.lines[0].second, line);
  }
}

TEST(HostLog, RefusedArgumentsRaiseTheArgumentError) {
  // An explicit nil and a missing argument are told apart. The byte position counts from 0: in
  // 'ok\xff' the bad byte follows bytes 0 and 1.
  const std::pair<std::string, std::string> cases[] = {
      {"nil", "bad argument #1 to 'log' (expected string or number, got nil)"},
      {"", "bad argument #1 to 'log' (expected string or number, got no value)"},
      {"{}", "bad argument #1 to 'log' (expected string or number, got table)"},
      {"true", "bad argument #1 to 'log' (expected string or number, got boolean)"},
      {"print", "bad argument #1 to 'log' (expected string or number, got function)"},
      {"'ok\\xff'", "bad argument #1 to 'log' (invalid UTF-8 sequence at byte 2)"},
  };
  for (const auto& [argument, text] : cases) {
    SCOPED_TRACE(argument);
    CapturedLog log;
    const std::string failure = failure_of("kestrane.log(" + argument + ")", log.services());
    // No "runtime error: " prefix, and the traceback runs from the call.
    const std::string head = text + "\nstack traceback:\n";
    ASSERT_EQ(failure.substr(0, head.size()), head) << failure;
    EXPECT_NE(failure.find("[string \"script.lua\"]:2: in function 'on_file'"), std::string::npos)
        << failure;
    EXPECT_TRUE(log.lines.empty());
    // A script can catch it.
    const std::string call = argument.empty() ? "" : ", " + argument;
    // With an empty argument the comma is left out too, so pcall passes no value instead of nil.
    // The match keeps only the first line of the error.
    EXPECT_EQ(
        answer_of(
            "local ok, e = pcall(kestrane.log" + call +
            ")\n"
            "return {{op = 'save', name = tostring(ok) .. '|' .. tostring(e):match('^[^\\n]*')}}"),
        "false|" + text);
  }
}

CivilDate gm_date(std::int64_t seconds, unsigned* hour = nullptr) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  if (hour != nullptr) *hour = static_cast<unsigned>(tm.tm_hour);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
          static_cast<unsigned>(tm.tm_mday)};
}

TEST(UtcTime, DaysBecomeTheDatesGmtimeGives) {
  // 1600-01-01 to 2500-12-31: every leap rule, before and after the epoch.
  for (std::int64_t day = -135140; day <= 194666; ++day) {
    ASSERT_EQ(civil_from_days(day), gm_date(day * 86400)) << "day " << day;
  }
}

TEST(UtcTime, ClockReadingsSplitIntoDateAndTimeOfDay) {
  // Each step adds 13 days, 1 hour and 7 seconds, so the time of day moves as well: the second
  // reading is 1970-01-14 01:00:07. The nanoseconds must not round the second up.
  for (std::int64_t second = 0; second < 4'102'444'800; second += 86400 * 13 + 3607) {
    SCOPED_TRACE(second);
    const UtcTime utc = utc_from_clock({static_cast<time_t>(second), 999'999'999});
    unsigned hour = 0;
    EXPECT_EQ(utc.date, gm_date(second, &hour));
    EXPECT_EQ(utc.hour, hour);
    EXPECT_EQ(utc.hour * 3600 + utc.minute * 60 + utc.second, second % 86400);
  }
  // Half a second before the epoch is clamped to the epoch instead of becoming 1969-12-31.
  EXPECT_EQ(utc_from_clock({-1, 500'000'000}), (UtcTime{{1970, 1, 1}, 0, 0, 0}));
}

HostServices clock_at(time_t seconds) {
  HostServices services;
  services.clock = [seconds] { return timespec{seconds, 123'456'789}; };
  return services;
}

TEST(HostNow, ReturnsTheInjectedClockAsUtc) {
  // Integer subtypes matter to scripts: a float year joined with `..` would read 2024.0.
  const std::string body = R"(
    local t = kestrane.now('ignored')
    for _, k in ipairs({'y', 'm', 'd', 'h', 'mi', 's'}) do
      assert(math.type(t[k]) == 'integer', k)
    end
    return {{op = 'save', name = string.format('%04d-%02d-%02d %02d:%02d:%02d',
                                               t.y, t.m, t.d, t.h, t.mi, t.s)}})";
  const std::pair<time_t, std::string> cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-86400 * 400, "1970-01-01 00:00:00"},
      {1709164800 - 2, "2024-02-28 23:59:58"},
      {1709164800 + 45296, "2024-02-29 12:34:56"},
      {951782400, "2000-02-29 00:00:00"},
      {4107542399, "2100-02-28 23:59:59"},
      {4107542400, "2100-03-01 00:00:00"},
      {1748736000 - 1800, "2025-05-31 23:30:00"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(answer_of(body, clock_at(seconds)), text) << seconds;
  }
}

TEST(HostNow, ReadsTheRealClockByDefault) {
  // Midnight can pass while the script runs, so the date on either side of the call is accepted.
  const timespec before = read_wall_clock();
  const std::string day = answer_of(
      "local t = kestrane.now()\nreturn {{op = 'save', name = t.y .. '-' .. t.m .. '-' .. t.d}}");
  const timespec after = read_wall_clock();
  const CivilDate first = gm_date(before.tv_sec), last = gm_date(after.tv_sec);
  EXPECT_TRUE(day == fmt_date(first) || day == fmt_date(last)) << day;
}

}  // namespace
}  // namespace tw
