#pragma once

#include "app/commands/command_table.hpp"

namespace tw {

// The table with the bodies of every command built so far.
CommandTable page_commands();

}  // namespace tw
