#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/history/history.hpp"
#include "core/engine/run/work_report.hpp"
#include "core/log/log_clock.hpp"

namespace tw {

// Per task, what its card shows of the work: today's outcomes and the files waiting or in work.
struct TaskCounts {
  std::uint32_t done = 0, failed = 0, waiting = 0, working = 0;

  friend bool operator==(const TaskCounts&, const TaskCounts&) = default;
};

// The work as it happens, gathered from the engine and from run-now passes: each history row as
// it is written, and the counts of every task. Any thread may report; the listener hears of
// every change on the reporting thread, and whoever shows the work reads it on its own.
class TaskActivity {
 public:
  explicit TaskActivity(LogClock clock = LogClock::system());
  TaskActivity(const TaskActivity&) = delete;
  TaskActivity& operator=(const TaskActivity&) = delete;

  // Called after each change, outside the lock; empty: nobody listens. Must not throw.
  void listen(std::function<void()> changed);

  // The engine's report, bound to `activity` (kept alive by it, since workers may outlive the
  // engine's run).
  static WorkReport engine_report(const std::shared_ptr<TaskActivity>& activity);

  void row_written(const HistoryRow& row);
  void working(const std::string& task, bool in_work);
  // The engine's files not yet taken by a worker, replacing its last report.
  void engine_waiting(const TaskFileCounts& waiting);
  // The files a run-now pass of `task` has still to take; 0 when it ends.
  void run_waiting(const std::string& task, std::uint32_t left);
  // What the engine's task watchers watch may have changed.
  void watches_changed();
  // Counts the changes of the watches, so a sender tells each change once.
  std::uint64_t watch_changes();

  // The rows written since the last call, oldest first.
  std::vector<HistoryRow> take_rows();

  // Every task that has anything to count. Today's outcomes are read from `history_db` the
  // first time and on each new day, and followed by the rows written since. Throws tw::Error
  // when they cannot be read.
  std::map<std::string, TaskCounts> counts(const std::filesystem::path& history_db);

 private:
  // What counting needs of a row.
  struct RowMark {
    std::int64_t id;
    std::string day, task;
    bool failed;
  };
  void count_locked(const RowMark& row);
  void changed();

  LogClock clock_;
  std::mutex mutex_;
  std::function<void()> listener_;
  // Today's outcomes as read, and as followed since: `day_` is empty until they are read.
  std::string day_;
  std::int64_t read_up_to_ = 0;
  std::map<std::string, DayOutcomes::Counts> outcomes_;
  // The latest rows, so that a reading counts those written while it was under way.
  std::deque<RowMark> recent_;
  std::deque<HistoryRow> unsent_;
  TaskFileCounts engine_waiting_, run_waiting_;
  std::map<std::string, std::uint32_t> working_;
  std::uint64_t watch_changes_ = 0;
};

}  // namespace tw
