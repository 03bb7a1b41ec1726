#include "core/log/log.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "core/log/logger.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

std::terminate_handler previous_terminate = nullptr;

// An uncaught exception ends the process before the writer thread could write anything
// queued, so the panic line goes straight to the file.
[[noreturn]] void log_terminate() noexcept {
  static std::atomic<bool> entered{false};
  if (!entered.exchange(true)) {
    try {
      process_logger().write_now(LogLevel::Error,
                                 "panic: " + describe_panic(std::current_exception(), nullptr));
    } catch (...) {
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_terminate_hook() {
  previous_terminate = std::set_terminate(log_terminate);
}

// Storage that never runs the logger's destructor: other threads may still log while static
// objects are torn down at exit, and nothing waits for the queue then.
union ProcessLogger {
  ProcessLogger() : logger(LoggerOptions{.install_hooks = install_terminate_hook}) {}
  ~ProcessLogger() {}
  Logger logger;
};

}  // namespace

Logger& process_logger() {
  static ProcessLogger holder;
  return holder.logger;
}

void log_line(std::string_view level, std::string_view message) {
  process_logger().log_line(level, message);
}

void log_event(std::string_view target, LogLevel level, std::string_view message) {
  process_logger().log_event(target, level, message);
}

void init_logging(const std::filesystem::path& base) {
  process_logger().init(base);
}

void install_log_subscriber(const std::filesystem::path& folder, std::string_view filter) {
  process_logger().install(folder, filter);
}

std::optional<std::filesystem::path> recorded_log_folder() {
  return process_logger().log_folder();
}

std::vector<std::string> get_logs(std::optional<std::uint64_t> lines) {
  return process_logger().get_logs(lines);
}

}  // namespace tw
