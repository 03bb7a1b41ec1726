/*
 * Runs a real Logger on a clock set by hand and in a temporary folder, then compares its log files
 * and standard error text. Lines go to standard error until init() or install() sets up the daily
 * file; after that a writer thread takes them from a queue, so a test calls flush() before it
 * reads the file. Set-up logs an app start line itself, which is why several expected files begin
 * with it.
 */
#include "core/log/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "core/log/version.hpp"
#include "tests/core/log/fake_log_clock.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const LogTime kJune1 = sys_days{2025y / June / 1};
const LogTime kJune20 = sys_days{2025y / June / 20};

// A logger on a fake clock whose standard error is a file in the test's folder.
struct LoggerFixture {
  // Members are initialised in the order they are declared, and that order matters: err_path needs
  // dir, err needs err_path, and the logger needs both the clock and the open descriptor.
  explicit LoggerFixture(LogTime now, std::optional<seconds> offset = seconds(0))
      : clock(now, offset),
        err_path(dir.path() / "stderr"),
        err(::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        logger(LoggerOptions{.clock = clock.clock(), .stderr_fd = err.get(), .install_hooks = {}}) {
  }

  std::string stderr_text() const { return read_file(err_path); }
  std::string file(const std::filesystem::path& logs, std::string_view date) {
    logger.flush();
    return read_file(logs / ("app.log." + std::string(date)));
  }

  // Destruction runs in reverse, so the logger goes first, while the clock, descriptor and folder
  // it uses still exist.
  TempDir dir;
  FakeLogClock clock;
  std::filesystem::path err_path;
  UniqueFd err;
  Logger logger;
};

TEST(Logger, StandardErrorBeforeSetUpThenDailyFile) {
  LoggerFixture f(kJune1 + 6h + 30min + 123ms, hours(2));
  f.logger.log_line("WARN", "x");
  f.logger.log_line("warn", "lower");
  EXPECT_EQ(f.stderr_text(),
            "2025-06-01 08:30:00.123 [WARN] x\n"
            "2025-06-01 08:30:00.123 [warn] lower\n");

  const auto logs = f.dir.path() / "data" / "logs";
  f.logger.init(f.dir.path() / "data");
  f.logger.log_line("WARN", "x");
  // Lower-case warn is not a known level: standard error showed it as given, while the file
  // records it as INFO.
  f.logger.log_line("warn", "lower");
  f.logger.log_line("ERROR", "two\nlines");
  EXPECT_EQ(f.file(logs, "2025-06-01"),
            "2025-06-01 08:30:00.123  INFO kestrane_core::logging: app start version=" +
                std::string(app_version()) +
                "\n"
                "2025-06-01 08:30:00.123  WARN kestrane_core::logging: x\n"
                "2025-06-01 08:30:00.123  INFO kestrane_core::logging: lower\n"
                "2025-06-01 08:30:00.123 ERROR kestrane_core::logging: two\\nlines\n");
  // Nothing more went to standard error after the set-up.
  EXPECT_EQ(f.stderr_text(),
            "2025-06-01 08:30:00.123 [WARN] x\n"
            "2025-06-01 08:30:00.123 [warn] lower\n");
}

TEST(Logger, OffsetIsFixedAtSetUpButTheFileFollowsTheDate) {
  LoggerFixture f(kJune1 + 21h, hours(2));
  const auto logs = f.dir.path() / "logs";
  f.logger.install(logs, "kestrane_core=info,warn");
  // Gets the app start line written before the clock moves, since the writer picks the file by the
  // time at which it writes.
  f.logger.flush();

  // The zone moves to +1h: the timestamps keep +2h; the local date turns at 23:00 UTC.
  f.clock.set_offset(hours(1));
  f.clock.set(kJune1 + 22h + 30min);
  f.logger.log_line("INFO", "late");
  // 22:30 UTC is 23:30 on June 1 at the new +1h, so the line belongs in the June 1 file although
  // the fixed +2h stamps it 00:30 on June 2. Without this flush, the next clock change could send
  // it to the June 2 file.
  f.logger.flush();
  f.clock.set(kJune1 + 23h + 30min);
  // 23:30 UTC is 00:30 on June 2 at +1h, so this line starts the new file; its stamp at +2h reads
  // 01:30.
  f.logger.log_line("INFO", "next day");

  EXPECT_EQ(f.file(logs, "2025-06-01"),
            "2025-06-01 23:00:00.000  INFO kestrane_core::logging: app start version=" +
                std::string(app_version()) +
                "\n"
                "2025-06-02 00:30:00.000  INFO kestrane_core::logging: late\n");
  EXPECT_EQ(f.file(logs, "2025-06-02"),
            "2025-06-02 01:30:00.000  INFO kestrane_core::logging: next day\n");
}

TEST(Logger, OtherTargetsPassAtWarnOnly) {
  LoggerFixture f(kJune1);
  const auto logs = f.dir.path() / "logs";
  f.logger.install(logs, "kestrane_core=info,warn");
  // Info on this target falls under the filter's bare warn and is dropped, as is Debug on the
  // logger's own target, which is let through from info up.
  f.logger.log_event("app::tray_menu", LogLevel::Info, "hidden");
  f.logger.log_event("app::tray_menu", LogLevel::Warn, "shown");
  f.logger.log_event(kLogTarget, LogLevel::Debug, "hidden");
  EXPECT_EQ(f.file(logs, "2025-06-01"),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: app start version=" +
                std::string(app_version()) +
                "\n"
                "2025-06-01 00:00:00.000  WARN app::tray_menu: shown\n");
}

TEST(Logger, FirstSetUpWins) {
  LoggerFixture f(kJune1);
  const auto first = f.dir.path() / "one";
  const auto second = f.dir.path() / "two";
  f.logger.init(first);
  f.logger.init(second);
  f.logger.log_line("INFO", "after both");

  // The second call made its folder and an empty file of today, and nothing else.
  EXPECT_EQ(f.file(second / "logs", "2025-06-01"), "");
  EXPECT_EQ(f.file(first / "logs", "2025-06-01"),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: app start version=" +
                std::string(app_version()) +
                "\n"
                "2025-06-01 00:00:00.000  INFO kestrane_core::logging: after both\n");
  // Reading back follows the first folder too; the second one's file is empty and would leave
  // back() without a line.
  EXPECT_EQ(f.logger.get_logs(std::nullopt).back(),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: after both");
  EXPECT_EQ(f.stderr_text(), "");
}

TEST(Logger, PrunesFilesOlderThanFourteenDays) {
  LoggerFixture f(kJune20 + 1h);
  const auto logs = f.dir.path() / "logs";
  std::filesystem::create_directories(logs / "app.log.2020-01-01");
  // On June 20 a file of June 6 is exactly 14 days old and stays, while June 5 makes 15 and goes.
  // The text before the date does not matter, so other.2020-01-01 goes too. Names without a valid
  // date stay, and so does the old one that is not UTF-8.
  const std::pair<std::string, bool> files[] = {
      {"app.log.2025-06-05", false},
      {"app.log.2025-06-06", true},
      {"app.log.2025-13-01", true},
      {"notes.txt", true},
      {"app.log", true},
      {"other.2020-01-01", false},
      {"app.log.2025-06-19", true},
      {"bad\xFF.2020-01-01", true},
  };
  for (const auto& [name, kept] : files)
    write_file(logs / name, "old\n");

  f.logger.install(logs, "kestrane_core=info,warn");
  for (const auto& [name, kept] : files) {
    EXPECT_EQ(std::filesystem::exists(logs / name), kept) << name;
  }
  // Only files are pruned; a directory survives even with an old date in its name.
  EXPECT_TRUE(std::filesystem::is_directory(logs / "app.log.2020-01-01"));
  EXPECT_TRUE(std::filesystem::exists(logs / "app.log.2025-06-20"));
}

TEST(Logger, GetLogsSplitsLines) {
  LoggerFixture f(kJune1);
  const auto logs = f.dir.path() / "logs";
  const auto today = logs / "app.log.2025-06-01";
  EXPECT_TRUE(f.logger.get_logs(std::nullopt).empty());  // before any set-up
  f.logger.install(logs, "kestrane_core=info,warn");
  // The app start line must be written before the file is overwritten below, or it could turn up
  // among a case's lines.
  f.logger.flush();

  using Lines = std::vector<std::string>;
  // A line ends at a line feed, together with a carriage return right before it; a carriage return
  // elsewhere stays in the text. A final line feed adds no empty line, and one invalid UTF-8
  // sequence makes the whole file read as no lines.
  const std::pair<std::string, Lines> cases[] = {
      {"a\r\nb\n", {"a", "b"}}, {"a\nb", {"a", "b"}}, {"a\n\nb\n", {"a", "", "b"}},
      {"a\rb\r\n", {"a\rb"}},   {"\n", {""}},         {"", {}},
      {"ok\n\xC3\n", {}},  // not UTF-8
  };
  for (const auto& [content, lines] : cases) {
    write_file(today, content);
    EXPECT_EQ(f.logger.get_logs(std::nullopt), lines) << content;
  }

  std::filesystem::remove(today);
  EXPECT_TRUE(f.logger.get_logs(std::nullopt).empty());
}

TEST(Logger, GetLogsKeepsTheLastLines) {
  LoggerFixture f(kJune1);
  const auto logs = f.dir.path() / "logs";
  f.logger.install(logs, "kestrane_core=info,warn");
  f.logger.flush();
  std::string content;
  for (int i = 1; i <= 500; ++i)
    content += "line " + std::to_string(i) + "\n";
  write_file(logs / "app.log.2025-06-01", content);

  // No count means the last 200 lines, here 301 to 500. A count larger than the file returns all
  // of it, and 0 returns nothing.
  const auto last200 = f.logger.get_logs(std::nullopt);
  ASSERT_EQ(last200.size(), 200u);
  EXPECT_EQ(last200.front(), "line 301");
  EXPECT_EQ(last200.back(), "line 500");
  const auto all = f.logger.get_logs(1000);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front(), "line 1");
  EXPECT_TRUE(f.logger.get_logs(0).empty());

  // Another day has no file yet.
  f.clock.set(kJune1 + 24h);
  EXPECT_TRUE(f.logger.get_logs(std::nullopt).empty());
}

TEST(Logger, WriteNowSkipsTheQueue) {
  LoggerFixture f(kJune1);
  const auto logs = f.dir.path() / "logs";
  f.logger.install(logs, "kestrane_core=info,warn");
  f.logger.write_now(LogLevel::Error, "panic: at once");
  // No flush: the line must already be in the file.
  EXPECT_NE(read_file(logs / "app.log.2025-06-01")
                .find("2025-06-01 00:00:00.000 ERROR kestrane_core::logging: panic: at once\n"),
            std::string::npos);
}

TEST(Logger, DeletedFileOrFolderIsMadeAgainByTheNextLine) {
  LoggerFixture f(kJune1);
  const auto logs = f.dir.path() / "logs";
  const auto today = logs / "app.log.2025-06-01";
  f.logger.install(logs, "kestrane_core=info,warn");
  f.logger.flush();  // the writer now holds today's file open

  // On POSIX an open descriptor outlives the deleted name, so a writer that kept using it would
  // log into a file nobody can open.
  std::filesystem::remove(today);
  f.logger.log_line("INFO", "after the file");
  EXPECT_EQ(f.file(logs, "2025-06-01"),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: after the file\n");

  // Lines written while the folder is missing are lost; once it is back, logging resumes.
  std::filesystem::remove_all(logs);
  f.logger.log_line("INFO", "into nothing");
  // Makes the writer try this line while the folder is gone; otherwise it could still be queued
  // when the folder comes back, and be written after all.
  f.logger.flush();
  std::filesystem::create_directories(logs);
  f.logger.log_line("INFO", "folder is back");
  EXPECT_EQ(f.file(logs, "2025-06-01"),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: folder is back\n");
  EXPECT_EQ(f.stderr_text(), "");
}

TEST(Logger, WriteNowComesAfterWhatWasQueuedBeforeIt) {
  TempDir dir;
  FakeLogClock fake(kJune1);
  const LogClock base = fake.clock();
  // The writer reads the clock for each batch; its first batch lags well behind the caller.
  const auto caller = std::this_thread::get_id();
  // An atomic cannot be copied, so the lambda captures a shared pointer, and every copy of the
  // lambda sees the same flag.
  auto lagged = std::make_shared<std::atomic<bool>>(false);
  const LogClock slow_writer{[base, caller, lagged] {
                               // Only a thread other than the caller sleeps, and only once: the
                               // first exchange returns false, later ones true.
                               if (std::this_thread::get_id() != caller && !lagged->exchange(true))
                                 std::this_thread::sleep_for(100ms);
                               return base.now();
                             },
                             base.utc_offset};
  Logger logger(LoggerOptions{.clock = slow_writer, .install_hooks = {}});
  const auto logs = dir.path() / "logs";
  logger.install(logs, "kestrane_core=info,warn");
  logger.log_line("INFO", "queued");
  // The delay makes it likely that the earlier lines are still unwritten here, so a write that did
  // not wait for them would put the panic first.
  logger.write_now(LogLevel::Error, "panic: last");
  logger.flush();
  EXPECT_EQ(read_file(logs / "app.log.2025-06-01"),
            "2025-06-01 00:00:00.000  INFO kestrane_core::logging: app start version=" +
                std::string(app_version()) +
                "\n"
                "2025-06-01 00:00:00.000  INFO kestrane_core::logging: queued\n"
                "2025-06-01 00:00:00.000 ERROR kestrane_core::logging: panic: last\n");
}

TEST(Logger, UnwritableFolderIsReportedAndLoggingGoesOn) {
  LoggerFixture f(kJune1);
  // A plain file where the data folder belongs makes creating logs beneath it fail with ENOTDIR,
  // which is error 20 on Linux.
  write_file(f.dir.path() / "data", "a file, not a folder");
  f.logger.init(f.dir.path() / "data");
  // After the failed set-up this line appears nowhere: standard error holds just the one report,
  // and get_logs() finds nothing.
  f.logger.log_line("INFO", "still fine");
  f.logger.flush();
  EXPECT_EQ(f.stderr_text(),
            "initializing rolling file appender failed: Not a directory (os error 20)\n");
  EXPECT_TRUE(f.logger.get_logs(std::nullopt).empty());
}

}  // namespace
}  // namespace tw
