#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Writes one application log line. Levels are "INFO", "WARN" and "ERROR"; any other text
// logs at INFO. Never blocks on file I/O and never fails.
void log_line(std::string_view level, std::string_view message);

// Sets up the daily log files in `base`/logs. Only the first call in a process installs the
// writer; later calls only make sure their own folder and today's file exist.
void init_logging(const std::filesystem::path& base);

// The last `lines` lines (200 when absent) of today's log file, oldest first.
std::vector<std::string> get_logs(std::optional<std::uint64_t> lines = std::nullopt);

}  // namespace tw
