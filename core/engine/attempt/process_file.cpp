/*
 * Takes one file through filtering, processing and reporting. Paths that are no work for the
 * engine drop out first, then the file is claimed, so that two callers cannot work on it at once.
 * Its plan is run by execute_plan, a second time if the first run throws an Error. The outcome
 * goes to on_success or on_failure, which write the history row and the log and notify if asked.
 * The result is true when one of those two was reached and false when the file was left alone.
 */
#include "core/engine/attempt/process_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/file_io.hpp"
#include "base/file_name.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/imaging_threads.hpp"
#include "core/engine/attempt/placement.hpp"
#include "core/engine/attempt/plan_execution.hpp"
#include "core/engine/history/kept_original.hpp"
#include "core/log/log_format.hpp"
#include "core/store/task.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDoneTitle = "Tidewell processing done";
constexpr std::string_view kFailedTitle = "Tidewell processing failed";

// Compares whole components at any depth, so "/w/_originals/a/x.jpg" matches while
// "/w/_originals2/x.jpg" does not. A reserved name above the watch folder counts too.
bool in_reserved_folder(const fs::path& path) {
  for (const auto& part : path)
    if (part.native() == kOriginalsDirName || part.native() == kFailedDirName) return true;
  return false;
}

bool is_temporary(const fs::path& path) {
  return path.filename().native().ends_with(kTempSuffix);
}

// Follows links, unlike the lstat in silently_skipped; process_file calls it after that check has
// turned links away.
std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The filters that skip a file without a word: nothing in them is the user's business. A link
// is no input, whatever it leads to: followed, anyone who may write into a shared watch folder
// would get a copy of every picture the user can read. Nor is anything else that is not a
// regular file (a folder, a FIFO, a socket, a device), as the watchers never report one.
bool silently_skipped(const fs::path& path) {
  // The name tests come first as they need no system call.
  if (in_reserved_folder(path) || is_temporary(path)) return true;
  struct stat st {};
  // A file that has vanished by now fails lstat and is skipped as quietly as the rest.
  return ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

// Tells the onlooker that a file of `task` is in work for as long as it lives.
class InWork {
 public:
  using Listener = std::function<void(const std::string& task, bool in_work)>;
  // Keeps references, so the listener and the task name must outlive this object.
  InWork(const Listener& listener, const std::string& task) : listener_(listener), task_(task) {
    tell(true);
  }
  ~InWork() { tell(false); }
  // A copy would report the end of the work a second time.
  InWork(const InWork&) = delete;
  InWork& operator=(const InWork&) = delete;

 private:
  // An onlooker's trouble is no trouble of the file's.
  void tell(bool in_work) noexcept {
    // tell is noexcept and runs in the destructor, so an exception let out here would end the
    // process.
    if (!listener_) return;
    try {
      listener_(task_, in_work);
    } catch (...) {
    }
  }

  const Listener& listener_;
  const std::string& task_;
};

// Each guard is filled in separately: a caller may supply its own in_flight and still share the
// process-wide own_writes.
ProcessingGuards guards_of(const ProcessEnvironment& env) {
  ProcessingGuards guards = env.guards;
  if (!guards.own_writes) guards.own_writes = process_guards().own_writes;
  if (!guards.in_flight) guards.in_flight = process_guards().in_flight;
  return guards;
}

void on_failure(const Task& task, const fs::path& path, std::uint64_t orig_bytes,
                const Error& error, HistoryDb& history, Notifier* notifier, const EngineLog& log) {
  const std::string error_text = error.full();
  std::string quarantine;
  // Stays at the old path if the move throws, so the history row is given the place where the file
  // still lies.
  fs::path kept = path;
  try {
    // Moved before anything is reported, because the log line, the history row and the
    // notification all depend on where the file ended up.
    kept = move_into_reserved(task.watch, kFailedDirName, path);
    quarantine = "quarantined to _kestrane_failed: " + path_to_text(kept);
  } catch (const Error& e) {
    quarantine = "quarantine failed (file left in place): " + e.full();
  }
  write_engine_log(log, "ERROR", fmt::format("Processing failed ({}): {}", quarantine, error_text));
  insert_history(history, task, path_to_text(path), fs::path(), orig_bytes, 0, "fail", error_text,
                 keep_original(kept));
  if (notifier)
    notifier->notify_result(std::string(kFailedTitle),
                            fmt::format("{} {}: {}", path_to_text(path), quarantine, error_text));
}

void on_success(const Task& task, std::uint64_t orig_bytes, const PlanOutcome& outcome,
                HistoryDb& history, Notifier* notifier, const EngineLog& log) {
  // The sizes are unsigned, so a result larger than the original must not be subtracted; it counts
  // as 0 saved. From 500000 to 120000 bytes gives 380000 / 1024 = 371 KB, rounded down.
  const std::uint64_t saved_kb =
      orig_bytes >= outcome.result_bytes ? (orig_bytes - outcome.result_bytes) / 1024 : 0;
  const std::string message = fmt::format("{} -> {} (saved {} KB)", path_to_text(outcome.src),
                                          path_to_text(outcome.result), saved_kb);
  // Without an archived path the original is still at its source, so that path is handed on
  // instead.
  insert_history(history, task, path_to_text(outcome.src), outcome.result, orig_bytes,
                 outcome.result_bytes, "ok", "",
                 keep_original(outcome.archived.value_or(outcome.src)));
  if (outcome.note)
    write_engine_log(log, "WARN", fmt::format("{}: {}", path_to_text(outcome.src), *outcome.note));
  if (notifier) notifier->notify_result(std::string(kDoneTitle), message);
  write_engine_log(log, "INFO", "Processed: " + message);
}

}  // namespace

std::string quoted_debug(std::string_view text) {
  return "\"" + escape_controls(text, /*in_quotes=*/true) + "\"";
}

// Just the extension is lower-cased: "Photo.JPG" gives stem "Photo" and ext "jpg", with the name
// unchanged. A file without an extension gets an empty ext.
std::optional<FileInfo> make_file_info(const fs::path& path) {
  const auto st = stat_of(path);
  if (!st || !path.has_filename()) return std::nullopt;
  FileInfo info;
  info.path = path_to_text(path);
  info.name = path_to_text(path.filename());
  const FileNameParts parts = split_file_name(info.name);
  info.stem = std::string(parts.stem);
  info.ext = parts.extension ? to_lower(*parts.extension) : std::string();
  info.size = static_cast<std::uint64_t>(st->st_size);
  return info;
}

// Two identical failures are reported once; otherwise the later one leads, as in "B (first error:
// A)".
Error combine_attempt_errors(const Error& first, const Error& second) {
  if (second.full() == first.full()) return Error(second.full());
  return Error(fmt::format("{} (first error: {})", second.full(), first.full()));
}

bool process_file(const SharedTask& task, const SharedScript& script, const fs::path& path,
                  HistoryDb& history, Notifier& notifier, bool notify_default) {
  return process_file(task, script, path, history, notifier, notify_default, {});
}

// The task and the script must not be null: both are dereferenced unchecked.
bool process_file(const SharedTask& task, const SharedScript& script, const fs::path& path,
                  HistoryDb& history, Notifier& notifier, bool notify_default,
                  const ProcessEnvironment& environment) {
  if (silently_skipped(path)) return false;
  const ProcessingGuards guards = guards_of(environment);
  // The engine's own outputs and intermediates are never new work, wherever they lie.
  if (guards.own_writes->is_own_write(path)) return false;
  // Held in a local until return, so it covers the retry and the final move of the file as well.
  const auto claim = guards.in_flight->try_claim(path);
  if (!claim) return false;
  // Declared after the claim and therefore destroyed before it: the listener hears the end of the
  // work while the file is still claimed.
  const InWork in_work(environment.working, task->name);

  const auto orig = stat_of(path);
  const std::uint64_t orig_bytes = orig ? static_cast<std::uint64_t>(orig->st_size) : 0;
  const std::optional<FileInfo> info = make_file_info(path);
  const EngineLog& log = environment.log;
  if (!info) {
    write_engine_log(log, "WARN",
                     "Unreadable file or missing file name, skipped: " + path_to_text(path));
    return false;
  }

  PlanEnvironment plan_env;
  plan_env.log = log;
  plan_env.own_writes = guards.own_writes;
  plan_env.script_services = environment.script_services;
  plan_env.resize_threads =
      environment.resize_threads != 0 ? environment.resize_threads : imaging_threads_per_file();
  const auto attempt = [&] {
    // Created inside the lambda, so the retry gets a budget of its own rather than what the first
    // attempt left over.
    const AttemptBudget budget(environment.attempt_cpu_budget);
    return execute_plan(*task, *script, *info, path, orig_bytes, plan_env);
  };

  // The task's own setting wins over the default; a null pointer is how the two reporting
  // functions learn to stay silent.
  Notifier* const notify_to = task->notify.value_or(notify_default) ? &notifier : nullptr;
  PlanResult result;
  try {
    result = attempt();
  } catch (const Error& first) {
    write_engine_log(log, "WARN",
                     fmt::format("First attempt failed, retrying: {}: {}",
                                 quoted_debug(path_to_text(path)), first.full()));
    try {
      // Can start again from the original, since execute_plan deletes what a failed attempt wrote
      // and archives the original only after its last step.
      result = attempt();
    } catch (const Error& second) {
      on_failure(*task, path, orig_bytes, combine_attempt_errors(first, second), history, notify_to,
                 log);
      return true;
    }
  }
  // The script chose to leave the file alone, so there is no history row and no notification.
  if (!result) return false;
  on_success(*task, orig_bytes, *result, history, notify_to, log);
  return true;
}

}  // namespace tw
