#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "core/log/log_clock.hpp"
#include "core/log/logger.hpp"
#include "tests/core/log/fake_log_clock.hpp"
#include "tests/temp_dir.hpp"

namespace tw {

// A logger of the test's own, on a fixed clock, writing into a temporary folder; code under
// test logs into it through sink().
class CapturedLog {
 public:
  CapturedLog()
      : clock_(std::chrono::sys_days{std::chrono::June / 1 / 2025}, std::chrono::seconds(0)),
        logger_(LoggerOptions{.clock = clock_.clock(), .install_hooks = {}}) {
    logger_.install(dir_.path() / "logs", "kestrane_core=info,warn");
  }

  std::function<void(std::string_view, std::string_view)> sink() {
    return [this](std::string_view level, std::string_view message) {
      logger_.log_line(level, message);
    };
  }

  // The whole file as written so far.
  std::string text() {
    logger_.flush();
    return read_file(dir_.path() / "logs" / "app.log.2025-06-01");
  }

  // The messages logged so far at `level` ("ERROR", "WARN" or "INFO"), read back from the file.
  std::vector<std::string> messages(std::string_view level) {
    const std::string text = this->text();
    const std::string marker = fmt::format("{:>5} kestrane_core::logging: ", level);
    std::vector<std::string> out;
    for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos)) {
      pos += marker.size();
      out.push_back(text.substr(pos, text.find('\n', pos) - pos));
    }
    return out;
  }

 private:
  TempDir dir_;
  FakeLogClock clock_;
  Logger logger_;
};

}  // namespace tw
