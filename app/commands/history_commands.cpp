#include "app/commands/history_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/activity_events.hpp"
#include "app/commands/task_activity.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/kept_original.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

using nlohmann::ordered_json;

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 50;

ordered_json list_history(const CommandContext& context, const CallArgs& args) {
  const auto limit = static_cast<std::uint32_t>(args.whole("limit").value_or(kDefaultHistoryLimit));
  // A connection of its own for every call, closed when the call ends, so reading never waits
  // on the engine's connection beyond the database's own locking.
  const auto db = open_history(context.data_dir() / kHistoryFileName);
  ordered_json rows = ordered_json::array();
  for (const HistoryRow& row : query_history(*db, args.optional_text("task"), limit))
    rows.push_back(history_row_json(row));
  return rows;
}

ordered_json get_task_activity(const CommandContext& context, const CallArgs&) {
  std::shared_ptr<TaskActivity> activity = context.host.activity();
  // A shell that follows no work still has the history to count.
  if (!activity) activity = std::make_shared<TaskActivity>();
  return task_activity_json(activity->counts(context.data_dir() / kHistoryFileName));
}

}  // namespace

ordered_json history_row_json(const HistoryRow& row) {
  // The compare box's "before": where this row's original was left, and whether the file there
  // is still that original. Rows without a record keep showing their source.
  const bool gone = row.original && !still_kept(*row.original);
  return ordered_json{
      {"ts", row.ts},
      {"task", row.task},
      {"src", row.src},
      {"result", row.result},
      {"orig_bytes", row.orig_bytes},
      {"result_bytes", row.result_bytes},
      {"status", row.status},
      {"error", row.error},
      {"id", row.id},
      {"original", row.original ? row.original->path : row.src},
      {"original_gone", gone},
  };
}

void register_history_commands(CommandTable& table) {
  table.bind("list_history", list_history);
  table.bind("get_task_activity", get_task_activity);
}

}  // namespace tw
