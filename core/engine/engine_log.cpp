/*
 * Sends a log line to the given function, or to the application log when that function is empty.
 */
#include "core/engine/engine_log.hpp"

#include "core/log/log.hpp"

namespace tw {

void write_engine_log(const EngineLog& log, std::string_view level, std::string_view message) {
  if (log) {
    log(level, message);
  } else {
    log_line(level, message);
  }
}

}  // namespace tw
