/*
 * Collects what is reported about the work on tasks and turns it into rows and counts for whoever
 * shows them. Each report updates the shared state under one mutex, releases it and then calls the
 * listener, which may ask for rows or counts in turn. The day's outcomes come from the history
 * database once and are kept up from the reported rows after that; a row's id decides whether the
 * reading already included it.
 */
#include "app/commands/task_activity.hpp"

#include <utility>

namespace tw {

namespace {

// Rows kept for counting and for sending: far more than arrive between two turns of the main
// loop, which takes them.
constexpr std::size_t kRowsKept = 10'000;

template <class T>
void keep_last(std::deque<T>& rows) {
  while (rows.size() > kRowsKept)
    rows.pop_front();
}

}  // namespace

TaskActivity::TaskActivity(LogClock clock) : clock_(std::move(clock)) {}

void TaskActivity::listen(std::function<void()> changed) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(changed);
}

void TaskActivity::changed() {
  // The copy lets the listener run with the mutex free: it may call counts() or take_rows(), which
  // lock the same non-recursive mutex. A listener replaced meanwhile can therefore still be called
  // once more.
  std::function<void()> listener;
  {
    const std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

WorkReport TaskActivity::engine_report(const std::shared_ptr<TaskActivity>& activity) {
  return WorkReport{
      .waiting = [activity](const TaskFileCounts& waiting) { activity->engine_waiting(waiting); },
      .working = [activity](const std::string& task,
                            bool in_work) { activity->working(task, in_work); },
      .row = [activity](const HistoryRow& row) { activity->row_written(row); },
      .watches = [activity] { activity->watches_changed(); },
  };
}

void TaskActivity::count_locked(const RowMark& row) {
  // Before the first reading there are no outcomes to add to, and an id up to `read_up_to_` is
  // already among those read.
  if (day_.empty() || row.id <= read_up_to_) return;
  if (row.day == day_) {
    DayOutcomes::Counts& counts = outcomes_[row.task];
    ++(row.failed ? counts.fail : counts.ok);
  } else if (row.day > day_) {
    // A new day began: its outcomes are read afresh at the next look.
    day_.clear();
  }
}

void TaskActivity::row_written(const HistoryRow& row) {
  {
    const std::lock_guard lock(mutex_);
    RowMark mark{row.id, row.ts.substr(0, 10), row.task, row.status == "fail"};
    if (row.status == "ok" || row.status == "fail") {
      count_locked(mark);
      recent_.push_back(std::move(mark));
      keep_last(recent_);
    }
    unsent_.push_back(row);
    keep_last(unsent_);
  }
  changed();
}

void TaskActivity::working(const std::string& task, bool in_work) {
  {
    const std::lock_guard lock(mutex_);
    // Several workers may be on one task: two starts and one end leave 1. An end without a start
    // stays at 0 instead of wrapping round, and an entry at 0 is dropped.
    std::uint32_t& count = working_[task];
    if (in_work) {
      ++count;
    } else if (count > 0) {
      --count;
    }
    if (count == 0) working_.erase(task);
  }
  changed();
}

void TaskActivity::engine_waiting(const TaskFileCounts& waiting) {
  {
    const std::lock_guard lock(mutex_);
    engine_waiting_ = waiting;
  }
  changed();
}

void TaskActivity::run_waiting(const std::string& task, std::uint32_t left) {
  {
    const std::lock_guard lock(mutex_);
    if (left == 0) {
      run_waiting_.erase(task);
    } else {
      run_waiting_[task] = left;
    }
  }
  changed();
}

std::vector<HistoryRow> TaskActivity::take_rows() {
  const std::lock_guard lock(mutex_);
  std::vector<HistoryRow> rows(std::make_move_iterator(unsent_.begin()),
                               std::make_move_iterator(unsent_.end()));
  unsent_.clear();
  return rows;
}

std::map<std::string, TaskCounts> TaskActivity::counts(const std::filesystem::path& history_db) {
  const std::string today = history_day(clock_);
  bool read = false;
  {
    const std::lock_guard lock(mutex_);
    read = day_ == today;
  }
  if (!read) {
    // Read without the lock: rows written meanwhile are in `recent_` and counted below.
    DayOutcomes outcomes = day_outcomes(*open_history(history_db), today);
    // Say the reading ended at id 43 and row 44 came in meanwhile: the loop below skips rows up to
    // 43 and adds 44. The outcomes are replaced whole, so two callers reading at once do not count
    // a row twice. A reading that throws leaves the state as it was, and the next call tries
    // again.
    const std::lock_guard lock(mutex_);
    day_ = today;
    read_up_to_ = outcomes.last_id;
    outcomes_ = std::move(outcomes.tasks);
    for (const RowMark& row : recent_)
      if (row.day == today) count_locked(row);
  }
  const std::lock_guard lock(mutex_);
  std::map<std::string, TaskCounts> counts;
  for (const auto& [task, outcome] : outcomes_) {
    counts[task].done = outcome.ok;
    counts[task].failed = outcome.fail;
  }
  // Both sources add up: 3 files waiting in the engine and 2 in a run-now pass of the same task
  // show as 5.
  for (const TaskFileCounts* waiting : {&engine_waiting_, &run_waiting_})
    for (const auto& [task, n] : *waiting)
      counts[task].waiting += n;
  for (const auto& [task, n] : working_)
    counts[task].working = n;
  std::erase_if(counts, [](const auto& entry) { return entry.second == TaskCounts{}; });
  return counts;
}

void TaskActivity::watches_changed() {
  {
    std::lock_guard lock(mutex_);
    ++watch_changes_;
  }
  changed();
}

std::uint64_t TaskActivity::watch_changes() {
  std::lock_guard lock(mutex_);
  return watch_changes_;
}

}  // namespace tw
