#include "app/commands/history_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/history.hpp"
#include "core/engine/kept_original.hpp"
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
  for (HistoryRow& row : query_history(*db, args.optional_text("task"), limit)) {
    // The compare box's "before": where this row's original was left, and whether the file
    // there is still that original. Rows without a record keep showing their source.
    const bool gone = row.original && !still_kept(*row.original);
    std::string original = row.original ? std::move(row.original->path) : row.src;
    rows.push_back(ordered_json{
        {"ts", std::move(row.ts)},
        {"task", std::move(row.task)},
        {"src", std::move(row.src)},
        {"result", std::move(row.result)},
        {"orig_bytes", row.orig_bytes},
        {"result_bytes", row.result_bytes},
        {"status", std::move(row.status)},
        {"error", std::move(row.error)},
        {"original", std::move(original)},
        {"original_gone", gone},
    });
  }
  return rows;
}

}  // namespace

void register_history_commands(CommandTable& table) {
  table.bind("list_history", list_history);
}

}  // namespace tw
