#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log_format.hpp"

namespace tw {

class Logger;

// Writes one application log line. Levels are "INFO", "WARN" and "ERROR"; any other text
// logs at INFO. Before the set-up the line goes to standard error. Never blocks on file I/O
// and never fails; callable from any thread.
void log_line(std::string_view level, std::string_view message);

// One event of another component (its own target, such as "app::tray_menu") into the same
// daily file, through the level filter: other targets pass at WARN and ERROR only.
void log_event(std::string_view target, LogLevel level, std::string_view message);

// Sets up the daily log files in `base`/logs. Only the first call in a process installs the
// writer, prunes old files and the terminate handler; later calls only make sure their own
// folder and today's file exist.
void init_logging(const std::filesystem::path& base);

// The set-up proper, with the log folder itself and a filter text such as
// "kestrane_core=info,warn".
void install_log_subscriber(const std::filesystem::path& folder, std::string_view filter);

// The last `lines` lines (200 when absent) of today's log file, oldest first; empty when
// there is no such file or it is not UTF-8.
std::vector<std::string> get_logs(std::optional<std::uint64_t> lines = std::nullopt);

// The log folder the first set-up recorded; nothing when logging was never set up.
std::optional<std::filesystem::path> recorded_log_folder();

// The process's one logger behind the functions above. It is never destroyed, so threads may
// log until the process ends.
Logger& process_logger();

}  // namespace tw
