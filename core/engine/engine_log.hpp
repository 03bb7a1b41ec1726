#pragma once

#include <functional>
#include <string_view>

namespace tw {

// Where the engine's pieces write their log lines; empty means the application log. Tests
// pass one that records the lines.
using EngineLog = std::function<void(std::string_view level, std::string_view message)>;

void write_engine_log(const EngineLog& log, std::string_view level, std::string_view message);

}  // namespace tw
