#include "core/log/logger.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "core/log/daily_file.hpp"
#include "core/log/log_prune.hpp"
#include "core/log/version.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

namespace {

constexpr std::string_view kFilePrefix = "app";
constexpr std::uint64_t kDefaultLogLines = 200;
constexpr std::chrono::milliseconds kWriteNowGrace{500};

std::string log_file_prefix(std::string_view prefix) {
  return std::string(prefix) + ".log";
}

// Lines of a log file: a CR before an LF goes with it, and a final LF adds no empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

}  // namespace

Logger::Logger(LoggerOptions options) : options_(std::move(options)) {}

std::string Logger::today() const {
  const auto now = options_.clock.now();
  return format_date(now, options_.clock.utc_offset(now));
}

std::string Logger::timestamp_now() const {
  return format_timestamp(options_.clock.now(), offset_);
}

void Logger::log_line(std::string_view level_text, std::string_view message) noexcept {
  try {
    if (!setup_started_.load(std::memory_order_acquire)) {
      const auto now = options_.clock.now();
      const std::string line = format_stderr_line(
          format_timestamp(now, options_.clock.utc_offset(now)), level_text, message);
      write_all(options_.stderr_fd, line);
    }
  } catch (...) {
    // Standard error is gone or memory ran out: the line is lost, the caller goes on.
  }
  log_event(kLogTarget, level_from_text(level_text), message);
}

void Logger::log_event(std::string_view target, LogLevel level, std::string_view message) noexcept {
  if (!ready_.load(std::memory_order_acquire)) return;
  if (!filter_->allows(target, level)) return;
  try {
    writer_->try_push(format_file_line(timestamp_now(), level, target, message));
  } catch (...) {
    // Out of memory while formatting: drop the line like a full queue does.
  }
}

void Logger::init(const std::filesystem::path& base) {
  install(base / kLogsDirName, fmt::format("kestrane_core={},warn", "info"));
}

void Logger::install(const std::filesystem::path& folder, std::string_view filter_text) {
  {
    const std::lock_guard lock(record_mutex_);
    if (!recorded_.load(std::memory_order_relaxed)) {
      folder_ = folder;
      prefix_ = kFilePrefix;
      recorded_.store(true, std::memory_order_release);
    }
  }

  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);

  setup_started_.store(true, std::memory_order_release);

  // Every call leaves today's file in its own folder, even one that will never be written.
  open_for_append(folder / daily_file_name(log_file_prefix(kFilePrefix), today()));

  if (installing_.exchange(true)) return;

  // From here on only the first caller runs. It works on the recorded folder, which is its own
  // unless another thread's call recorded one first.
  prune_log_files(folder_, utc_day_number(options_.clock.now()));

  const std::string writer_prefix = log_file_prefix(prefix_);
  if (!open_for_append(folder_ / daily_file_name(writer_prefix, today()))) {
    // The writer keeps trying at every line, so the log can still appear later.
    const Error error =
        Error::from_errno(errno).context("initializing rolling file appender failed");
    try {
      write_all(options_.stderr_fd, error.full() + "\n");
    } catch (const Error&) {
    }
  }
  writer_ = std::make_unique<LogWriter>(folder_, writer_prefix, options_.clock,
                                        options_.queue_capacity, options_.queue_bytes);
  offset_ = options_.clock.utc_offset(options_.clock.now());
  filter_.emplace(filter_text);
  ready_.store(true, std::memory_order_release);

  if (options_.install_hooks) options_.install_hooks();

  log_line("INFO", fmt::format("app start version={}", app_version()));
}

std::optional<std::filesystem::path> Logger::log_folder() const {
  if (!recorded_.load(std::memory_order_acquire)) return std::nullopt;
  return folder_;
}

std::vector<std::string> Logger::get_logs(std::optional<std::uint64_t> lines) const noexcept {
  try {
    if (!recorded_.load(std::memory_order_acquire)) return {};
    const std::string text =
        read_file(folder_ / daily_file_name(log_file_prefix(prefix_), today()));
    if (!is_valid_utf8(text)) return {};
    std::vector<std::string> all = split_lines(text);
    const std::uint64_t keep = lines.value_or(kDefaultLogLines);
    if (all.size() > keep) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(keep));
    return all;
  } catch (...) {
    return {};
  }
}

void Logger::write_now(LogLevel level, std::string_view message) noexcept {
  try {
    if (!ready_.load(std::memory_order_acquire) || !filter_->allows(kLogTarget, level)) return;
    writer_->flush_for(kWriteNowGrace);
    const UniqueFd fd =
        open_for_append(folder_ / daily_file_name(log_file_prefix(prefix_), today()));
    if (fd) write_all(fd.get(), format_file_line(timestamp_now(), level, kLogTarget, message));
  } catch (...) {
    // Nothing is left to report to.
  }
}

void Logger::flush() {
  if (ready_.load(std::memory_order_acquire)) writer_->flush();
}

}  // namespace tw
