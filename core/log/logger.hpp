#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/line_queue.hpp"
#include "core/log/log_clock.hpp"
#include "core/log/log_filter.hpp"
#include "core/log/log_format.hpp"
#include "core/log/log_writer.hpp"

namespace tw {

// Lines waiting for the writer thread; beyond this a new line is dropped.
inline constexpr std::size_t kLogQueueCapacity = 128'000;

struct LoggerOptions {
  LogClock clock = LogClock::system();
  // Where lines go before the set-up.
  int stderr_fd = STDERR_FILENO;
  std::size_t queue_capacity = kLogQueueCapacity;
  std::size_t queue_bytes = kLogQueueBytes;
  // Run once, by the first installation, just before the start line. The process-wide
  // logger installs its terminate handler here; a logger made by a test has none.
  std::function<void()> install_hooks;
};

// The application log's state. The process has one (see log.hpp); tests make their own with
// a fixed clock and a folder of their own.
class Logger {
 public:
  explicit Logger(LoggerOptions options = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Before the set-up: one line on standard error. Afterwards: an event of kLogTarget at the
  // level the text names, into the daily file.
  void log_line(std::string_view level_text, std::string_view message) noexcept;

  // One event through the level filter into the daily file. Before the installation has
  // finished it goes nowhere.
  void log_event(std::string_view target, LogLevel level, std::string_view message) noexcept;

  // install() with `base`/logs and the system's filter text.
  void init(const std::filesystem::path& base);

  // The set-up. The first call records `folder`, prunes old files, starts the writer and logs
  // the start line; every call creates `folder` and today's file in it.
  void install(const std::filesystem::path& folder, std::string_view filter_text);

  // The folder recorded by the first set-up; nothing before it.
  std::optional<std::filesystem::path> log_folder() const;

  // The last `lines` lines (200 when absent) of today's file in the recorded folder.
  std::vector<std::string> get_logs(std::optional<std::uint64_t> lines) const noexcept;

  // Appends one line to today's file, bypassing the queue: for a process that is about to end.
  // The writer gets a short while to write what is already queued, so the file keeps its
  // order; a writer that cannot (a stuck disk) is not waited for longer.
  void write_now(LogLevel level, std::string_view message) noexcept;

  // Waits until every line queued so far is in the file.
  void flush();

 private:
  std::string today() const;
  std::string timestamp_now() const;

  LoggerOptions options_;

  // Set once by the first set-up, read without locking once `recorded_` is seen.
  std::mutex record_mutex_;
  std::atomic<bool> recorded_{false};
  std::filesystem::path folder_;
  std::string prefix_;

  std::atomic<bool> setup_started_{false};
  std::atomic<bool> installing_{false};
  // Published last by the installation; guards the members below it.
  std::atomic<bool> ready_{false};
  std::optional<std::chrono::seconds> offset_;
  std::optional<LogFilter> filter_;
  std::unique_ptr<LogWriter> writer_;
};

}  // namespace tw
