/*
 * Raises panics and turns a caught exception into readable text for the log. log_panic passes the
 * entry point as the fallback location, and describe_panic fills location and message separately,
 * since either may be missing.
 */
#include "core/log/panic_guard.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/log/log.hpp"

namespace tw {

void panic(std::string message, std::source_location where) {
  throw Panic(std::move(message), where);
}

std::string describe_panic(std::exception_ptr error, const std::source_location* fallback) {
  std::optional<std::source_location> where;
  if (fallback != nullptr) where = *fallback;
  std::optional<std::string> message;
  if (!error) {
    message = "terminate called without an active exception";
  } else {
    try {
      // Rethrowing lets the handlers below tell the types apart. Panic derives from
      // std::exception, so its handler must come first, or the place that raised it would be lost
      // to the fallback.
      std::rethrow_exception(error);
    } catch (const Panic& p) {
      where = p.where();
      message = p.what();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      // Nothing readable to show.
    }
  }

  std::string out = where ? fmt::format("panicked at {}:{}:{}", where->file_name(), where->line(),
                                        where->column())
                          : std::string("panicked at <unknown location>");
  if (message) {
    out += ":\n";
    out += *message;
  }
  return out;
}

void log_panic(std::exception_ptr error, const std::source_location& entry) noexcept {
  try {
    log_line("ERROR", "panic: " + describe_panic(std::move(error), &entry));
  } catch (...) {
    // Out of memory while describing it: nothing more can be done here.
  }
}

}  // namespace tw
