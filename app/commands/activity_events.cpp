/*
 * Turns reports of activity into page events: a change reported on any thread posts one job, and
 * that job sends whatever has changed since the last sending. The listener and the posted job hold
 * weak pointers, so neither keeps the object alive. What was last sent is remembered without a
 * lock, so send() must stay on the pages' thread; the two atomic flags are what other threads may
 * touch.
 */
#include "app/commands/activity_events.hpp"

#include "app/commands/history_commands.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"

namespace tw {

using nlohmann::ordered_json;

ordered_json task_activity_json(const std::map<std::string, TaskCounts>& counts) {
  ordered_json tasks = ordered_json::object();
  for (const auto& [task, c] : counts)
    tasks[task] = ordered_json{
        {"done", c.done}, {"failed", c.failed}, {"waiting", c.waiting}, {"working", c.working}};
  return ordered_json{{"tasks", std::move(tasks)}};
}

ActivityEvents::ActivityEvents(Setup setup) : setup_(std::move(setup)) {}

std::shared_ptr<ActivityEvents> ActivityEvents::start(Setup setup) {
  std::shared_ptr<ActivityEvents> events(new ActivityEvents(std::move(setup)));
  // setup_ owns the activity, so a strong pointer in its listener would close a cycle and keep
  // both alive.
  events->setup_.activity->listen([weak = std::weak_ptr<ActivityEvents>(events)] {
    if (const auto alive = weak.lock()) alive->changed();
  });
  return events;
}

void ActivityEvents::changed() {
  // One sending takes every change made before it runs.
  if (stopped_.load() || posted_.exchange(true)) return;
  setup_.post([weak = weak_from_this()] {
    if (const auto alive = weak.lock()) {
      // Cleared before sending: a change that arrives while send() runs then posts another job
      // instead of being lost.
      alive->posted_.store(false);
      alive->send();
    }
  });
}

void ActivityEvents::send() {
  if (stopped_.load()) return;
  const std::uint64_t watch_changes = setup_.activity->watch_changes();
  if (watch_changes != watch_changes_sent_) {
    watch_changes_sent_ = watch_changes;
    setup_.emit(kTaskWatchEvent, ordered_json::object());
  }
  const std::vector<HistoryRow> rows = setup_.activity->take_rows();
  if (!rows.empty()) {
    ordered_json list = ordered_json::array();
    for (const HistoryRow& row : rows)
      list.push_back(history_row_json(row));
    setup_.emit(kHistoryAddedEvent, ordered_json{{"rows", std::move(list)}});
  }
  try {
    ordered_json counts = task_activity_json(setup_.activity->counts(setup_.history_db()));
    // Equal counts send nothing. At the first sending counts_sent_ is empty and equals no value,
    // so the counts go out.
    if (counts_sent_ == counts) return;
    counts_sent_ = counts;
    setup_.emit(kTaskActivityEvent, counts);
  } catch (const Error& e) {
    // Once per cause: every change would otherwise log it again.
    if (failure_logged_ == e.full()) return;
    failure_logged_ = e.full();
    log_line("WARN", "Task activity unavailable: " + e.full());
  }
}

void ActivityEvents::stop() {
  stopped_.store(true);
  setup_.activity->listen(nullptr);
}

}  // namespace tw
