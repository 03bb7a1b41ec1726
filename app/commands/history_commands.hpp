#pragma once

#include <nlohmann/json.hpp>

#include "app/commands/command_table.hpp"
#include "core/engine/history/history.hpp"

namespace tw {

// One history row as the pages read it: the table's eight columns, then its `id`, where its
// original was left (`original`, the source when nothing was recorded) and whether the file
// there has since been deleted or replaced (`original_gone`).
nlohmann::ordered_json history_row_json(const HistoryRow& row);

// list_history, get_task_activity.
void register_history_commands(CommandTable& table);

}  // namespace tw
