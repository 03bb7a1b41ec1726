#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/engine/attempt/attempt_budget.hpp"
#include "core/engine/attempt/processing_guard.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/script/file_info.hpp"
#include "core/script/host_table.hpp"

namespace tw {

// What process_file takes from its surroundings besides its arguments.
struct ProcessEnvironment {
  EngineLog log = {};  // empty: the application log
  // Empty members fall back to those of process_guards().
  ProcessingGuards guards = {};
  HostServices script_services = {};
  // Threads one resize may use; 0 follows imaging_threads_per_file().
  unsigned resize_threads = 0;
  // Told when a file of the task goes into work, once it is claimed, and when it comes out.
  std::function<void(const std::string& task, bool in_work)> working = nullptr;
  // CPU time each attempt may use (AttemptBudget).
  std::chrono::nanoseconds attempt_cpu_budget = kAttemptCpuBudget;
};

// Processes one file completely: filters, runs the plan (once more at once when the first
// attempt fails), quarantines a file that failed twice into "_kestrane_failed", writes the
// history row, logs and notifies. Each attempt is held to its CPU-time budget, and one over it
// fails like any other. True when the file went through a plan, successfully or not;
// false when it was skipped (a reserved folder, a temporary file, anything that is not a
// regular file (a folder, a link, a FIFO, a socket, a device), a file the engine wrote itself, one
// another attempt is processing at this moment, one that cannot be read, or one the script leaves
// alone). Never throws for anything about the file.
bool process_file(const SharedTask& task, const SharedScript& script,
                  const std::filesystem::path& path, HistoryDb& history, Notifier& notifier,
                  bool notify_default);
bool process_file(const SharedTask& task, const SharedScript& script,
                  const std::filesystem::path& path, HistoryDb& history, Notifier& notifier,
                  bool notify_default, const ProcessEnvironment& environment);

// The error of a file whose two attempts both failed: "<second> (first error: <first>)", each
// as its whole chain, with no cause of its own; the chain once when both failed alike.
Error combine_attempt_errors(const Error& first, const Error& second);

// The script's description of a file: its path as text, name, stem, lower-cased extension and
// size. Nothing when the file's metadata cannot be read or the path has no file name.
std::optional<FileInfo> make_file_info(const std::filesystem::path& path);

// `text` between double quotes with backslashes, double quotes and control characters escaped,
// as paths appear in the retry warning.
std::string quoted_debug(std::string_view text);

}  // namespace tw
