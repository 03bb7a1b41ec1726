#pragma once

#include <filesystem>
#include <vector>

#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"

namespace tw {

// One task of the data directory as the run loop holds it; `script` is set only for an
// active task (enabled, not disabled by the path check, its script read and compiled).
struct TaskEntry {
  SharedTask task;
  SharedScript script;
};

// Scans the data directory's tasks, checks their folders against each other and compiles
// the script of every task that may run. Every problem is logged and leaves its task
// without a script; the others go on.
std::vector<TaskEntry> build_task_table(const std::filesystem::path& data_dir,
                                        const EngineLog& log);

}  // namespace tw
