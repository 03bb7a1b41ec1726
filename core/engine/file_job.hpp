#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/store/task.hpp"

namespace tw {

// A task as the engine shares it between its table, the pending files and the workers.
using SharedTask = std::shared_ptr<const Task>;
// A task's compiled script text, shared the same way.
using SharedScript = std::shared_ptr<const std::string>;

// One settled file for a worker. It carries the task and script that were current when the
// file was reported, so a reload in between does not change how it is processed.
struct FileJob {
  std::filesystem::path path;
  SharedTask task;
  SharedScript script;
};

}  // namespace tw
