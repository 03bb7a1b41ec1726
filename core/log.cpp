#include "core/log.hpp"

#include <cstdio>

// Placeholder until the daily file writer lands: every line goes to standard error.
namespace tw {

void log_line(std::string_view level, std::string_view message) {
  std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(level.size()), level.data(),
               static_cast<int>(message.size()), message.data());
}

void init_logging(const std::filesystem::path&) {}

std::vector<std::string> get_logs(std::optional<std::uint64_t>) { return {}; }

}  // namespace tw
