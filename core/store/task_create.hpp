#pragma once

#include <filesystem>
#include <string_view>

namespace tw {

// The one rule for names that become task folders. Throws a single message without cause;
// an accepted name is used unchanged, untrimmed.
void validate_task_name(std::string_view name);

// Makes the folder of a new task under `data_dir`/tasks with its `task.toml`, default
// `script.lua` and `AI_PROMPT.md`; returns the folder. Never overwrites anything: an existing
// entry of that name, even one created a moment earlier by someone else, stops it.
std::filesystem::path create_task_dir(const std::filesystem::path& data_dir, std::string_view name,
                                      const std::filesystem::path& watch,
                                      const std::filesystem::path& output);

// Writes the task-script guide to `path`, in place. Throws the bare I/O error.
void write_ai_prompt(const std::filesystem::path& path);

}  // namespace tw
