// The process-wide log, each case in a fresh process: its set-up can happen only once.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <source_location>
#include <stdexcept>
#include <thread>

#include "base/file_io.hpp"
#include "core/log/log.hpp"
#include "core/log/logger.hpp"
#include "core/log/panic_guard.hpp"
#include "core/log/version.hpp"
#include "tests/core/fresh_process.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

// Everything written to file descriptor 2 while `body` runs.
template <class F>
std::string capture_stderr(const std::filesystem::path& file, F&& body) {
  const UniqueFd saved(::dup(2));
  {
    const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(out.get(), 2);
  }
  body();
  ::dup2(saved.get(), 2);
  return read_file(file);
}

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");

bool starts_with_timestamp(const std::string& line) {
  return line.size() > 23 && std::regex_match(line.substr(0, 23), kTimestamp);
}

std::string suffix_after_timestamp(const std::string& line) {
  return starts_with_timestamp(line) ? line.substr(23) : "<no timestamp>: " + line;
}

TEST(ProcessLog, StandardErrorUntilSetUpThenTodaysFile) {
  run_in_fresh_process([] {
    TempDir dir;
    EXPECT_TRUE(get_logs().empty());

    const std::string before = capture_stderr(dir.path() / "before", [] { log_line("WARN", "x"); });
    EXPECT_EQ(suffix_after_timestamp(before), " [WARN] x\n");

    const std::string after = capture_stderr(dir.path() / "after", [&] {
      init_logging(dir.path());
      log_line("WARN", "x");
      process_logger().flush();
    });
    EXPECT_EQ(after, "");

    const auto lines = get_logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(suffix_after_timestamp(lines[0]),
              "  INFO kestrane_core::logging: app start version=" + std::string(app_version()));
    EXPECT_EQ(suffix_after_timestamp(lines[1]), "  WARN kestrane_core::logging: x");
  });
}

// "panicked at file:line:column:" for a place in this file.
std::string panicked_at(const std::source_location& where) {
  return fmt::format("panicked at {}:{}:{}:", where.file_name(), where.line(), where.column());
}

TEST(ProcessLog, GuardedThreadLogsPanics) {
  run_in_fresh_process([] {
    TempDir dir;
    init_logging(dir.path());
    const auto raised = std::source_location::current();
    const auto entry = std::source_location::current();
    std::thread([&] {
      EXPECT_FALSE(run_guarded([&] { panic("boom", raised); }));
      EXPECT_FALSE(run_guarded([] { throw std::runtime_error("bad input"); }, entry));
      EXPECT_TRUE(run_guarded([] {}));
    }).join();
    process_logger().flush();

    // Each panic is one line: the place and the message are parted by an escaped line feed.
    const auto lines = get_logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(suffix_after_timestamp(lines[1]),
              " ERROR kestrane_core::logging: panic: " + panicked_at(raised) + "\\nboom");
    // An exception that is not a Panic is placed at the guard that caught it.
    EXPECT_EQ(suffix_after_timestamp(lines[2]),
              " ERROR kestrane_core::logging: panic: " + panicked_at(entry) + "\\nbad input");
  });
}

TEST(ProcessLog, UncaughtExceptionIsWrittenBeforeTheProcessEnds) {
  run_in_fresh_process([] {
    TempDir dir;
    const auto raised = std::source_location::current();
    // Forked before any logging thread exists, so the child starts from a clean state.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The abort is on purpose: leave no core file behind where core dumps are on.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      ::dup2(null.get(), 2);
      init_logging(dir.path());
      // Enough queued lines that the writer is still busy with them when the panic comes.
      for (int i = 0; i < 5000; ++i)
        log_line("INFO", "before " + std::to_string(i));
      // No guard: the exception ends the thread and the process, with the line still queued
      // if it went through the writer.
      std::thread([&] { panic("lost", raised); }).join();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
      files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_file(files[0]);
    const std::string expected =
        " ERROR kestrane_core::logging: panic: " + panicked_at(raised) + "\\nlost\n";
    ASSERT_GE(text.size(), expected.size());
    // Everything logged before the panic is written, in order, ahead of the panic's line.
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    std::size_t at = 0;
    for (int i = 0; i < 5000 && at != std::string::npos; ++i)
      at = text.find(" INFO kestrane_core::logging: before " + std::to_string(i) + "\n", at);
    EXPECT_NE(at, std::string::npos);
  });
}

}  // namespace
}  // namespace tw
