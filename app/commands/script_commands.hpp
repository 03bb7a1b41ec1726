#pragma once

#include "app/commands/command_table.hpp"

namespace tw {

// save_script, dry_run_script.
void register_script_commands(CommandTable& table);

}  // namespace tw
