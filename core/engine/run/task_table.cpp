/*
 * Builds the table in one pass over the scanned tasks, after their paths have been checked
 * together. Inactive tasks keep their entry with a null script, so a broken script costs its own
 * task alone. Disabled tasks still take part in the path check and can therefore disable others.
 */
#include "core/engine/run/task_table.hpp"

#include <fmt/format.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/run/task_paths.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace {

SharedScript load_script(const Task& task, const EngineLog& log) {
  std::string source;
  try {
    source = read_text_file(task.dir / "script.lua");
  } catch (const Error& e) {
    write_engine_log(
        log, "ERROR",
        fmt::format("Task [{}] failed to read script.lua, disabled: {}", task.name, e.full()));
    return nullptr;
  }
  try {
    // The table shares the compiled result, not the source text, as an immutable string.
    return std::make_shared<const std::string>(compile_script(source));
  } catch (const Error& e) {
    write_engine_log(
        log, "ERROR",
        fmt::format("Task [{}] script compilation failed, disabled: {}", task.name, e.full()));
    return nullptr;
  }
}

}  // namespace

std::vector<TaskEntry> build_task_table(const std::filesystem::path& data_dir,
                                        const EngineLog& log) {
  TaskScan scan = scan_tasks(data_dir);
  for (const std::string& warning : scan.warnings)
    write_engine_log(log, "ERROR", fmt::format("Failed to load task (skipped): {}", warning));
  const std::set<std::string> disabled = validate_task_paths(scan.tasks, log);

  std::vector<TaskEntry> table;
  table.reserve(scan.tasks.size());
  for (Task& task : scan.tasks) {
    TaskEntry entry;
    // Must come before the move below, which empties the task that the name and script folder are
    // read from.
    if (task.enabled && !disabled.contains(task.name)) entry.script = load_script(task, log);
    entry.task = std::make_shared<const Task>(std::move(task));
    table.push_back(std::move(entry));
  }
  return table;
}

}  // namespace tw
