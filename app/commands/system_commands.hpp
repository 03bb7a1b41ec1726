#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/command_table.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// Starts `program` with `args` as its arguments, no shell between, and returns at once; the
// child is reaped by a thread of its own when it ends, so none is left behind as a zombie.
// Throws Error with the operating system's reason when it cannot be started.
pid_t spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens `folder` (the recorded log folder; nothing when logging was never set up) in the
// desktop's file manager through `program`, creating it first. Logs the outcome.
bool open_log_folder(const std::optional<std::filesystem::path>& folder,
                     const std::string& program = "xdg-open");

// The page language of the user's locale, read as gettext does: LANGUAGE (its first entry)
// unless the locale of LC_ALL, LC_MESSAGES or LANG (the first one set) is C or POSIX, then that
// locale. "zh", "de", "ja" or "es" by the first two letters, else "en".
std::string system_lang(const EnvLookup& env);

// get_logs, open_log_dir, get_system_lang.
void register_system_commands(CommandTable& table);

}  // namespace tw
