#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/commands/command_host.hpp"
#include "app/commands/command_table.hpp"

namespace tw {

// The folder of the task `name` (untrimmed): the task-name rule's message, or
// "任务不存在: {name}" when no folder (a link to one counts) stands there.
std::filesystem::path task_dir(const std::filesystem::path& data_dir, const std::string& name);

// The task's `script.lua` as UTF-8 text, unchanged.
std::string read_task_script(const std::filesystem::path& data_dir, const std::string& name);

// Lets pages load files from a task's watch and output folders and below. Empty texts are
// skipped; a folder the scope refuses is passed over quietly.
void allow_task_dirs_in_scope(CommandHost& host, std::string_view watch, std::string_view output);

// list_tasks, create_task, create_task_from_template, remove_task, set_task_enabled,
// set_task_recursive, get_script, list_templates.
void register_task_commands(CommandTable& table);

}  // namespace tw
