#pragma once

#include <cstddef>
#include <string_view>

#include "core/script/host_table.hpp"

struct lua_State;

namespace tw {

// What one script run (one state: its chunk and, for a file, `on_file`) may write. Standard
// output may be a journal or a session log, and the application log is kept for days: a loop
// of prints or log calls would otherwise write gigabytes per file.
inline constexpr std::size_t kScriptPrintBudget = 64 * 1024;
inline constexpr std::size_t kScriptLogBudget = 1024 * 1024;

// Written once, at WARN, in place of the first log message that no longer fits.
inline constexpr std::string_view kLogBudgetSpentText =
    "script: log limit of 1 MiB for this run reached, its later messages are dropped";

// The part of each budget a run has left.
class OutputBudget {
 public:
  // How many of `size` more bytes of print output are written; the rest is dropped.
  std::size_t take_print(std::size_t size) noexcept;

  enum class LogAnswer { Write, DropAndNotify, Drop };
  // Whether a log message of `size` bytes (as written, with its line feed) is written. The
  // first that does not fit ends the log budget for good: it and every later message are
  // dropped, and for the first kLogBudgetSpentText is written instead.
  LogAnswer take_log(std::size_t size) noexcept;

 private:
  std::size_t print_left_ = kScriptPrintBudget;
  std::size_t log_left_ = kScriptLogBudget;
  bool log_spent_ = false;
};

// Replaces the base library's `print` by one that writes to standard output within `budget`,
// which must outlive the state. Raises Lua errors.
void install_bounded_print(lua_State* L, OutputBudget* budget);

}  // namespace tw
