#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/task.hpp"

namespace tw {

inline constexpr const char* kTaskTomlName = "task.toml";
inline constexpr const char* kScriptName = "script.lua";
inline constexpr const char* kAiPromptName = "AI_PROMPT.md";

// The settings of `task.toml`'s text; `name` and `dir` stay empty. Throws the TOML reader's
// error.
Task parse_task_toml(std::string_view text);

// The text `save_task_toml` writes for `task`'s settings.
std::string task_toml_text(const Task& task);

// Reads the task folder `dir`.
Task load_task(const std::filesystem::path& dir);

struct TaskScan {
  std::vector<Task> tasks;
  std::vector<std::string> warnings;
};

// Every task of the data directory, by folder name in byte order. Never fails: a problem with
// one entry becomes a warning and the others are still read.
TaskScan scan_tasks(const std::filesystem::path& data_dir);

// Writes `task`'s settings to `dir`/task.toml through a temporary sibling. `dir` must exist.
void save_task_toml(const std::filesystem::path& dir, const Task& task);

}  // namespace tw
