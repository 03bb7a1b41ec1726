/*
 * Builds the command table that a dispatcher works from: an empty table is passed to one
 * registration function per command group, and each adds its bodies to it.
 */
#include "app/commands/commands.hpp"

#include "app/ai/ai_commands.hpp"
#include "app/commands/engine_commands.hpp"
#include "app/commands/history_commands.hpp"
#include "app/commands/migration_commands.hpp"
#include "app/commands/run_task_now.hpp"
#include "app/commands/script_commands.hpp"
#include "app/commands/system_commands.hpp"
#include "app/commands/task_commands.hpp"
#include "app/session/session_commands.hpp"
#include "app/tray/tray_commands.hpp"

namespace tw {

// Two groups must not bind the same command, since bind() panics on a second body for a row.
CommandTable page_commands() {
  CommandTable table;
  register_engine_commands(table);
  register_task_commands(table);
  register_system_commands(table);
  register_migration_commands(table);
  register_history_commands(table);
  register_script_commands(table);
  register_run_commands(table);
  register_ai_commands(table);
  register_tray_commands(table);
  register_session_commands(table);
  return table;
}

}  // namespace tw
