#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/engine/engine_log.hpp"
#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/inbox.hpp"
#include "core/engine/run/task_table.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/engine/watch/watcher.hpp"

namespace tw {

// What the watchers of one task table report into.
struct WatchTargets {
  std::shared_ptr<PendingMap> pending;
  Inbox* inbox = nullptr;           // outlives every watcher: it belongs to the engine's control
  std::filesystem::path tasks_dir;  // absolute
  MonoClock clock = steady_now;
  OwnWriteCheck is_own_write;
  EngineLog log;
  EngineTimings timings;
  NetworkCheck is_network = {};  // empty: the folder's file system type decides
  // Told when a task's watch begins late or ends; may be empty.
  std::function<void()> watch_changed = {};
};

// The watchers of one task table: the tasks folder's, then one per active task in table
// order. Dropped in that order.
class WatcherList {
 public:
  WatcherList() = default;
  WatcherList(WatcherList&&) = default;
  WatcherList& operator=(WatcherList&& other) noexcept;
  ~WatcherList() { clear(); }

  // Reports everything already queued for every watcher.
  void drain();
  void clear();
  std::size_t task_watcher_count() const { return task_watchers_.size(); }

 private:
  friend WatcherList build_watchers(const std::vector<TaskEntry>& table,
                                    const WatchTargets& targets);
  std::unique_ptr<Watcher> tasks_dir_;
  std::vector<std::unique_ptr<Watcher>> task_watchers_;
};

// Watches the tasks folder (or, while it does not exist, its parent) and the watch folder of
// every task that has a script, where `find_watch_folder` says it leads. A watch folder not
// there yet is watched once it appears; one that is refused is looked at again until it changes;
// one on a network file system is listed at an interval as well. Each is logged, and its watcher
// kept. Throws tw::Error when a task's watcher cannot be made.
WatcherList build_watchers(const std::vector<TaskEntry>& table, const WatchTargets& targets);

}  // namespace tw
