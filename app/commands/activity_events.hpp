#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/task_activity.hpp"

namespace tw {

// The event with the rows written since the last one: {"rows": [row, ...]}, oldest first, each
// as "list_history" answers it.
inline constexpr std::string_view kHistoryAddedEvent = "history-added";
// The event with every task's counts whenever they change: {"tasks": {name: counts}}, as
// "get_task_activity" answers.
inline constexpr std::string_view kTaskActivityEvent = "task-activity";

// The event that the engine's watches may have changed (a watch folder appeared, or a watch
// ended): what "list_tasks" answers of each task's watch folder may be different now. {}.
inline constexpr std::string_view kTaskWatchEvent = "task-watch";

// The answer of "get_task_activity" and the payload of its event.
nlohmann::ordered_json task_activity_json(const std::map<std::string, TaskCounts>& counts);

// Sends the activity to the pages on the thread that owns them. Changes reported on any thread
// are gathered into one sending, made by `post` on that thread; each sending has the rows written
// since the last and the counts when they changed.
class ActivityEvents : public std::enable_shared_from_this<ActivityEvents> {
 public:
  struct Setup {
    std::shared_ptr<TaskActivity> activity;
    // Runs a job on the pages' thread, later.
    std::function<void(std::function<void()> job)> post;
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
    // Where today's outcomes are read from, looked up at each sending.
    std::function<std::filesystem::path()> history_db;
  };

  // Listens to `setup.activity` until stop().
  static std::shared_ptr<ActivityEvents> start(Setup setup);
  ActivityEvents(const ActivityEvents&) = delete;
  ActivityEvents& operator=(const ActivityEvents&) = delete;

  // Sends what has changed now, on the pages' thread.
  void send();
  // No more sendings, from any thread; one already posted does nothing.
  void stop();

 private:
  explicit ActivityEvents(Setup setup);
  void changed();

  Setup setup_;
  std::atomic<bool> posted_{false};
  std::atomic<bool> stopped_{false};
  std::optional<nlohmann::ordered_json> counts_sent_;
  std::uint64_t watch_changes_sent_ = 0;
  std::string failure_logged_;
};

}  // namespace tw
