#pragma once

#include "app/commands/command_table.hpp"

namespace tw {

// list_history.
void register_history_commands(CommandTable& table);

}  // namespace tw
