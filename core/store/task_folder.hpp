#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/store/data_dir.hpp"

namespace tw {

// The user's home folder: $HOME when it is absolute, else the password database's entry for
// this user when that is absolute; nothing otherwise.
std::optional<std::filesystem::path> home_folder(const EnvLookup& env = process_env);

// `folder` with a leading "~" or "~/" read as the home folder. Anything else, "~user/…"
// included, comes back unchanged, and so does everything when there is no home folder.
std::filesystem::path expand_home(const std::filesystem::path& folder,
                                  const EnvLookup& env = process_env);

// Which of a task's two folders a text is, for the message that refuses it.
enum class TaskFolder { watch, output };

// A folder the user typed for a task, read as expand_home reads it. One that is still relative
// would mean a different place for every working folder the program is started from, so it is
// refused: "输入目录必须是绝对路径或以 ~/ 开头: <text>" (输出目录 for the output folder).
std::filesystem::path entered_task_folder(TaskFolder which, std::string_view text,
                                          const EnvLookup& env = process_env);

}  // namespace tw
