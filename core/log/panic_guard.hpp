#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <utility>

namespace tw {

// A fault in the program itself that ends the current piece of work, with the place that
// raised it. Thread entry points log it (and any other escaped exception) as a panic.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// "panicked at file:line:column", then ":", a line feed and the message when the exception
// carries one. The place is the Panic's own; for other exceptions it is `fallback` (the entry
// point that caught it) when given.
std::string describe_panic(std::exception_ptr error, const std::source_location* fallback);

// Logs "panic: " and the description at ERROR.
void log_panic(std::exception_ptr error, const std::source_location& entry) noexcept;

// For thread entry points: runs `body` and logs whatever escapes it as a panic instead of
// letting it end the process. False when `body` did not finish.
template <class F>
bool run_guarded(F&& body, std::source_location entry = std::source_location::current()) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    log_panic(std::current_exception(), entry);
    return false;
  }
}

}  // namespace tw
