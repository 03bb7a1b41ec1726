/*
 * Runs small Lua scripts and checks what the host functions log, now and probe give them, along
 * with the UTC date arithmetic behind the clock. A test puts a body into on_file, has run_on_file
 * execute it and reads the answer back from the name of the save action it returns; errors are
 * compared as text. HostServices carries a captured log or a fixed clock into the run. Where a
 * probe needs files, the test takes them from the fixtures or lays them out in a temporary
 * directory.
 */
#include "core/script/host_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_output.hpp"
#include "core/script/utc_time.hpp"
#include "tests/core/script/script_cases.hpp"
#include "tests/error_text.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

// Month and day get no leading zeros, because the script in ReadsTheRealClockByDefault joins plain
// integers with `..` and the two texts must be equal.
std::string fmt_date(const CivilDate& d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

using test::kPngFile;

// Runs `body` as on_file and returns the name of the single save it answers with.
std::string answer_of(const std::string& body, HostServices services = {}) {
  const auto plan =
      run_on_file("function on_file(f)\n" + body + "\nend", kPngFile, std::move(services));
  // An empty result or a count other than one throws, so a test cannot go on with the wrong
  // action. A save without a name reads as "(none)", which tells it from an empty name.
  if (!plan || plan->size() != 1) throw std::runtime_error("no single action");
  return std::get<SaveAction>(plan->front()).name.value_or("(none)");
}

// The answer itself is dropped; what counts is the text of the error that leaves answer_of.
std::string failure_of(const std::string& body, HostServices services = {}) {
  return error_text([&] { answer_of(body, std::move(services)); });
}

// The callback holds a pointer to this object, so the object must stay in place and outlive the
// run that uses its services. Level and message arrive as views and are stored as strings of their
// own.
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
    // select('#', ...) counts the values the call returned. "0" shows that log returns nothing at
    // all, which tostring alone could not tell from a returned nil.
    EXPECT_EQ(answer_of("local r = select('#', kestrane.log(" + argument +
                            "))\nreturn {{op = 'save', name = tostring(r)}}",
                        log.services()),
              "0");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "INFO");
    EXPECT_EQ(log.lines[0].second, line);
  }
}

TEST(HostLog, CutsLongTextsAtACodePoint) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // One 'a' and 32,767 accents of two bytes make 65,535 bytes. The next accent would need bytes
  // 65,536 and 65,537, so the cut falls before it and the text ends one byte short of the limit.
  std::string cut_accents = "a";
  for (int i = 0; i < 32767; ++i)
    cut_accents += e_acute;
  const std::pair<std::string, std::string> cases[] = {
      {"('x'):rep(65536)", std::string(65536, 'x')},
      {"('x'):rep(65537)", std::string(65536, 'x') + "…[cut, 65537 bytes in all]"},
      // The limit falls in the second byte of an é.
      {"'a' .. ('\xC3\xA9'):rep(40000)", cut_accents + "…[cut, 80001 bytes in all]"},
      {"('x'):rep(12 * 1024 * 1024)", std::string(65536, 'x') + "…[cut, 12582912 bytes in all]"},
  };
  for (const auto& [argument, text] : cases) {
    SCOPED_TRACE(argument);
    CapturedLog log;
    answer_of("kestrane.log(" + argument + ")\nreturn {{op = 'save'}}", log.services());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].second, "script: " + text);
  }
  // The whole text must still be valid UTF-8, also beyond the cut.
  CapturedLog log;
  // The bad byte follows 70,000 good ones, and the message counts from zero, hence byte 70000. It
  // lies past the 65,536 bytes that would be written, so checking just the kept part would miss
  // it.
  EXPECT_NE(failure_of("kestrane.log(('x'):rep(70000) .. '\\xff')", log.services())
                .find("bad argument #1 to 'log' (invalid UTF-8 sequence at byte 70000)"),
            std::string::npos);
}

// Each run may log 1 MiB, counted as the messages are written ("script: ", the text, a line
// feed); the first message past it is replaced by one line saying the rest is dropped.
TEST(HostLog, EachRunHasItsOwnBudget) {
  const std::string full = "script: " + std::string(kScriptLogTextLimit, 'x');
  const std::string log_full =
      "kestrane.log(('x'):rep(" + std::to_string(kScriptLogTextLimit) + "))";
  // A full message costs 65,536 + 9 = 65,545 bytes. Sixteen would take 1,048,720, which is 144
  // more than 1 MiB, so fifteen fit.
  constexpr std::size_t kFitting = kScriptLogBudget / (kScriptLogTextLimit + 9);  // 15
  // What the fitting messages leave, less "script: " and the line feed: 65,392 bytes.
  const std::size_t room = kScriptLogBudget - kFitting * (kScriptLogTextLimit + 9) - 9;
  const std::pair<std::string, std::string> notice("WARN", std::string(kLogBudgetSpentText));
  struct Case {
    const char* name;
    std::string then;  // logged after the fitting messages
    std::size_t lines;
    std::pair<std::string, std::string> last;
  };
  // The last case shows that the notice is final: the empty messages cost 9 bytes apiece and many
  // would fit into what the fifteen full ones leave, yet nothing may follow the notice. In the
  // loop of 200, the notice must likewise come once and not for each dropped message.
  const Case cases[] = {
      {"all that fits", "", kFitting, {"INFO", full}},
      {"a last message that just fits",
       "kestrane.log(('y'):rep(" + std::to_string(room) + "))",
       kFitting + 1,
       {"INFO", "script: " + std::string(room, 'y')}},
      {"one byte more", "kestrane.log(('y'):rep(" + std::to_string(room + 1) + "))", kFitting + 1,
       notice},
      {"a loop of full messages", "for i = 1, 200 do " + log_full + " end", kFitting + 1, notice},
      {"short messages after the notice", log_full + "\nfor i = 1, 1000 do kestrane.log('') end",
       kFitting + 1, notice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second run has a budget of its own.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      CapturedLog log;
      answer_of("for i = 1, " + std::to_string(kFitting) + " do " + log_full + " end\n" + c.then +
                    "\nreturn {{op = 'save'}}",
                log.services());
      // A wrong count ends the test here, because the indexing and back() below need these lines
      // to exist.
      ASSERT_EQ(log.lines.size(), c.lines);
      for (std::size_t i = 0; i < kFitting; ++i)
        EXPECT_EQ(log.lines[i].second, full) << i;
      EXPECT_EQ(log.lines.back(), c.last);
    }
  }
}

TEST(HostFunctions, RefusedArgumentsRaiseTheArgumentError) {
  // The first two cases differ in the script as well: a written nil is an argument, an empty list
  // is none, and the message must say which it was.
  const std::pair<std::string, std::string> cases[] = {
      {"nil", "(expected string or number, got nil)"},
      {"", "(expected string or number, got no value)"},
      {"{}", "(expected string or number, got table)"},
      {"true", "(expected string or number, got boolean)"},
      {"print", "(expected string or number, got function)"},
      {"'ok\\xff'", "(invalid UTF-8 sequence at byte 2)"},
  };
  for (const char* function : {"log", "probe"}) {
    for (const auto& [argument, reason] : cases) {
      SCOPED_TRACE(std::string(function) + "(" + argument + ")");
      const std::string text = "bad argument #1 to '" + std::string(function) + "' " + reason;
      CapturedLog log;
      const std::string failure =
          failure_of("kestrane." + std::string(function) + "(" + argument + ")", log.services());
      // No "runtime error: " prefix, and the traceback runs from the call.
      const std::string head = text + "\nstack traceback:\n";
      ASSERT_EQ(failure.substr(0, head.size()), head) << failure;
      EXPECT_NE(failure.find("[string \"script.lua\"]:2: in function 'on_file'"), std::string::npos)
          << failure;
      // A refused argument must be turned down before anything reaches the log.
      EXPECT_TRUE(log.lines.empty());
      // A script can catch it.
      const std::string call = argument.empty() ? "" : ", " + argument;
      // Here pcall calls the function directly, with no call expression in the script to take a
      // name from, and the message must still name it. The match keeps the first line of the
      // error, without the traceback. For the empty argument the comma is left out too, so that
      // pcall passes no value.
      EXPECT_EQ(answer_of("local ok, e = pcall(kestrane." + std::string(function) + call +
                          ")\n"
                          "return {{op = 'save', name = tostring(ok) .. '|' .. "
                          "tostring(e):match('^[^\\n]*')}}"),
                "false|" + text);
    }
  }
}

// The reference for the date tests, taken from the C library. gmtime_r counts years from 1900 and
// months from 0, hence the two additions. `hour` may be null when the date is enough.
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
    // ASSERT rather than EXPECT, so that a wrong rule stops at its first day and does not report
    // up to 329,807 of them.
    ASSERT_EQ(civil_from_days(day), gm_date(day * 86400)) << "day " << day;
  }
}

TEST(UtcTime, ClockReadingsSplitIntoDateAndTimeOfDay) {
  // The step is 13 days, 1 hour and 7 seconds, so the time of day moves along with the date and
  // the loop meets many different hours, minutes and seconds. The end is 2100-01-01 00:00:00 UTC.
  for (std::int64_t second = 0; second < 4'102'444'800; second += 86400 * 13 + 3607) {
    SCOPED_TRACE(second);
    // The largest nanosecond value there is: the fraction must be cut off and must not round up
    // into the next second.
    const UtcTime utc = utc_from_clock({static_cast<time_t>(second), 999'999'999});
    unsigned hour = 0;
    EXPECT_EQ(utc.date, gm_date(second, &hour));
    EXPECT_EQ(utc.hour, hour);
    EXPECT_EQ(utc.hour * 3600 + utc.minute * 60 + utc.second, second % 86400);
  }
  // Half a second before the epoch. Times before 1970 come out as its first second, not as a date
  // in 1969.
  EXPECT_EQ(utc_from_clock({-1, 500'000'000}), (UtcTime{{1970, 1, 1}, 0, 0, 0}));
}

// The lambda keeps its own copy of `seconds`, so the services stay usable after this returns, and
// each reading gives the same time. The nanoseconds are not zero, so a fraction that slipped into
// the result would show.
HostServices clock_at(time_t seconds) {
  HostServices services;
  services.clock = [seconds] { return timespec{seconds, 123'456'789}; };
  return services;
}

TEST(HostNow, ReturnsTheInjectedClockAsUtc) {
  // The assert on math.type is needed because '%d' also takes a float with a whole value, so
  // 2024.0 would print like 2024. The argument shows that now() accepts extra values without an
  // error.
  const std::string body = R"(
    local t = kestrane.now('ignored')
    for _, k in ipairs({'y', 'm', 'd', 'h', 'mi', 's'}) do
      assert(math.type(t[k]) == 'integer', k)
    end
    return {{op = 'save', name = string.format('%04d-%02d-%02d %02d:%02d:%02d',
                                               t.y, t.m, t.d, t.h, t.mi, t.s)}})";
  // 1709164800 is 2024-02-29 00:00:00 UTC; 45,296 seconds are 12 * 3600 + 34 * 60 + 56. The year
  // 2000 has a leap day and 2100 has none, so one second after 2100-02-28 23:59:59 it is March.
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
  // Midnight UTC may pass while the script runs, so the clock is read on both sides and either day
  // is accepted.
  const timespec before = read_wall_clock();
  const std::string day = answer_of(
      "local t = kestrane.now()\nreturn {{op = 'save', name = t.y .. '-' .. t.m .. '-' .. t.d}}");
  const timespec after = read_wall_clock();
  const CivilDate first = gm_date(before.tv_sec), last = gm_date(after.tv_sec);
  EXPECT_TRUE(day == fmt_date(first) || day == fmt_date(last)) << day;
}

// Probes the file record's path and describes the answer in one line.
const char* const kDescribeProbe = R"(
  local p = kestrane.probe(f.path)
  if p == nil then return {{op = 'save', name = 'nil'}} end
  for _, k in ipairs({'width', 'height', 'orientation'}) do assert(math.type(p[k]) == 'integer') end
  return {{op = 'save', name = string.format('%dx%d o%d exif=%s %04d-%02d-%02d camera=%s',
      p.width, p.height, p.orientation, tostring(p.has_exif), p.date.y, p.date.m, p.date.d,
      tostring(p.camera))}})";

// The record gets the path alone, its other fields stay empty or zero. value() throws if the run
// gave no plan, which fails the test.
std::string probe_answer(const std::filesystem::path& path) {
  const auto plan = run_on_file(std::string("function on_file(f)\n") + kDescribeProbe + "\nend",
                                {path.string(), "", "", "", 0});
  return std::get<SaveAction>(plan.value().front()).name.value();
}

std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(TIDEWELL_FIXTURES) / "probe" / name;
}

// Copies `from` and dates the copy; false when the file system cannot store that time (ext4
// without large inodes ends in 2038, some refuse times before 1970) or rounds it.
bool copy_modified_at(const std::filesystem::path& from, const std::filesystem::path& to,
                      time_t modified) {
  // copy_file throws when the target exists, so callers must pass a new name for each copy.
  std::filesystem::copy_file(from, to);
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return false;
  struct stat st {};
  // The time is read back because a file system can accept the call and still store another time.
  return ::stat(to.c_str(), &st) == 0 && st.st_mtim.tv_sec == modified;
}

TEST(HostProbe, DescribesImagesAndDatesThemByModificationTimeWithoutExif) {
  TempDir dir;
  const std::pair<time_t, std::string> cases[] = {
      {1709208000, "2024-02-29"},                                // 12:00 UTC
      {951868799, "2000-02-29"},                                 // 23:59:59 UTC
      {4107542399, "2100-02-28"},                                // 23:59:59 UTC
      {4107542400, "2100-03-01"}, {-86400 * 365, "1970-01-01"},  // before the epoch
  };
  int n = 0;
  for (const auto& [modified, date] : cases) {
    const auto path = dir.path() / ("copy" + std::to_string(n++) + ".png");
    if (!copy_modified_at(fixture("plain.png"), path, modified))
      GTEST_SKIP() << "the file system under " << dir.path() << " cannot store the time "
                   << modified << " (" << date << ")";
    // 5x3 is the size of plain.png; without EXIF the orientation is 1 and the camera nil. The file
    // dated 1969-01-01 must answer 1970-01-01, the same lower bound as for the clock.
    EXPECT_EQ(probe_answer(path), "5x3 o1 exif=false " + date + " camera=nil") << modified;
  }
}

TEST(HostProbe, PrefersTheDateTheImageCarries) {
  TempDir dir;
  const auto path = dir.path() / "photo.png";
  // The file's date and the date in the image lie years apart, so the answer shows which one was
  // used.
  ASSERT_TRUE(copy_modified_at(fixture("exif.png"), path, 1748736000));  // 2025-06-01
  EXPECT_EQ(probe_answer(path), "5x3 o6 exif=true 2021-07-04 camera=Canon EOS 5D");
}

TEST(HostProbe, AnythingButAReadableImageGivesNil) {
  TempDir dir;
  write_file(dir.path() / "notes.txt", "not a picture\n");
  write_file(dir.path() / "text.png", "not a picture either\n");
  std::filesystem::create_directory(dir.path() / "folder.png");
  // text.png and folder.png carry an image's extension, so nil has to come from what they are and
  // not from their names.
  for (const char* name : {"missing.png", "notes.txt", "text.png", "folder.png"}) {
    EXPECT_EQ(probe_answer(dir.path() / name), "nil") << name;
  }
  // A NUL ends the name for the system; the probe must not look at "plain.png" instead.
  const std::string body =
      "local p = kestrane.probe(f.path .. '\\0.txt')\n"
      "return {{op = 'save', name = tostring(p)}}";
  const auto plan = run_on_file("function on_file(f)\n" + body + "\nend",
                                {fixture("plain.png").string(), "", "", "", 0});
  EXPECT_EQ(std::get<SaveAction>(plan.value().front()).name, "nil");
}

// The system takes no path of PATH_MAX bytes or more. The probe says so at once, where it took
// seconds over a path of megabytes before answering nil.
TEST(HostProbe, RefusesAPathTheSystemWouldNotTake) {
  // 4,095 bytes: the longest path there is, though this one names no file.
  EXPECT_EQ(answer_of("return {{op = 'save', name = tostring(kestrane.probe(('a/'):rep(2047) .. "
                      "'a'))}}"),
            "nil");
  // 2,047 times two bytes plus one gave 4,095 above; 2,048 times two is the first length refused.
  // PATH_MAX counts the closing NUL, which is why the limit is one less than 4,096.
  const std::pair<std::string, std::string> cases[] = {
      {"('a/'):rep(2048)", "path too long: 4096 bytes, the limit is 4095"},
      {"('a/'):rep(2 * 2^20)", "path too long: 4194304 bytes, the limit is 4095"},
      // Before the text is looked at.
      {"('\\xff'):rep(5000)", "path too long: 5000 bytes, the limit is 4095"},
  };
  for (const auto& [argument, reason] : cases) {
    SCOPED_TRACE(argument);
    const std::string text = "bad argument #1 to 'probe' (" + reason + ")";
    const std::string failure =
        failure_of("kestrane.probe(" + argument + ")\nreturn {{op = 'save'}}");
    EXPECT_EQ(failure.substr(0, failure.find('\n')), text);
    EXPECT_EQ(answer_of("local ok, e = pcall(kestrane.probe, " + argument +
                        ")\nreturn {{op = 'save', name = tostring(e):match('^[^\\n]*')}}"),
              text);
  }
}

TEST(HostProbe, AFifoGivesNilWithoutWaitingForAWriter) {
  TempDir dir;
  const auto fifo = dir.path() / "x.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until somebody opens it for writing. The probe
  // therefore runs in a thread of its own, so that a blocked one shows as a timeout and not as a
  // test that hangs.
  auto answer = std::async(std::launch::async, [&] { return probe_answer(fifo); });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the probe blocks on a FIFO";
    // Release the blocked reader so the test can end.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    if (writer >= 0) ::close(writer);
  }
  // get() waits for the thread, so it must come after the release above.
  EXPECT_EQ(answer.get(), "nil");
}

TEST(HostProbe, ANumberIsARelativePath) {
  TempDir dir;
  // The result is ignored because this test looks at the size and not at the date.
  copy_modified_at(fixture("plain.png"), dir.path() / "123", 0);
  // The working directory belongs to the whole process. It is put back on both ways out, before
  // `dir` goes and before later tests resolve relative paths.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string answer;
  try {
    answer = answer_of(
        "local p = kestrane.probe(123)\n"
        "return {{op = 'save', name = p and (p.width .. 'x' .. p.height)}}");
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(answer, "5x3");
}

}  // namespace
}  // namespace tw
