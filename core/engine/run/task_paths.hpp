#pragma once

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/engine/engine_log.hpp"
#include "core/store/task.hpp"

namespace tw {

// A path as written in the task settings, one lower-cased text per component: the root is
// "#abs", "." and ".." are dropped (not resolved), and nothing is made absolute first.
using PathKey = std::vector<std::string>;

PathKey path_key(const std::filesystem::path& path);

// One set-up that would feed the engine its own output, and the tasks it disables.
struct PathViolation {
  std::string message;
  std::vector<std::string> tasks;
};

// Every violation among `tasks` (all of the scan, enabled or not, in scan order), in the
// order found: outputs inside a reserved folder of their own watch folder, outputs covering
// another task's watch folder, then overlapping watch folders.
std::vector<PathViolation> find_path_violations(std::span<const Task> tasks);

// Logs each violation at ERROR and returns the names of the tasks they disable.
std::set<std::string> validate_task_paths(std::span<const Task> tasks, const EngineLog& log = {});

// `path` when it is absolute; otherwise the current folder joined with it, or `path`
// unchanged when the current folder cannot be found.
std::filesystem::path absolute_path(const std::filesystem::path& path);

}  // namespace tw
