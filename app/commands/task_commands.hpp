#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_host.hpp"
#include "app/commands/command_table.hpp"
#include "base/unique_fd.hpp"

namespace tw {

// The folder of the task `name` (untrimmed): the task-name rule's message, or
// "任务不存在: {name}" when no folder (a link to one counts) stands there.
std::filesystem::path task_dir(const std::filesystem::path& data_dir, const std::string& name);

// The task's `script.lua` as UTF-8 text, unchanged.
std::string read_task_script(const std::filesystem::path& data_dir, const std::string& name);

// Lets pages load files from a task's watch and output folders and below. Empty texts are
// skipped; a folder the scope refuses is passed over quietly.
void allow_task_dirs_in_scope(CommandHost& host, std::string_view watch, std::string_view output);

// Opens `file` for a page's asset request when the scope allows it. A file outside the scope is
// looked at once more against the tasks as they are now: their folders may have been made after
// the task list was read (the engine makes an output folder when it first saves), or the tasks
// changed behind the page's back.
std::optional<UniqueFd> open_task_asset(CommandHost& host, const std::filesystem::path& data_dir,
                                        const std::filesystem::path& file);

// list_tasks, create_task, create_task_from_template, remove_task, set_task_enabled,
// set_task_recursive, get_script, list_templates.
void register_task_commands(CommandTable& table);

}  // namespace tw
