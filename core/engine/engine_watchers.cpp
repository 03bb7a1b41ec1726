/*
 * Builds the watchers that feed file system notices into the engine. One watcher covers the tasks
 * folder and passes its notices to the inbox; every enabled task with a script gets its own, whose
 * handler carries that task's context. A folder that cannot be watched is logged and does not stop
 * the others. WatcherList owns the results and can drain or destroy them together.
 */
#include "core/engine/engine_watchers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/watch_event.hpp"
#include "core/store/task.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// stat() follows links, so a tasks folder reached through a link counts as a folder. Any failure,
// such as a missing path, gives false.
bool is_folder_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<Watcher> make_tasks_dir_watcher(const WatchTargets& targets) {
  std::unique_ptr<Watcher> watcher;
  try {
    // The handler holds its own copies of the inbox pointer and the path, so it does not depend on
    // `targets` outliving this call.
    watcher = std::make_unique<Watcher>(
        [inbox = targets.inbox, dir = targets.tasks_dir](const WatchNotice& notice) {
          on_tasks_dir_event(*inbox, dir, notice);
        },
        WatcherOptions{.log = targets.log});
  } catch (const Error& e) {
    write_engine_log(targets.log, "ERROR",
                     fmt::format("Failed to create tasks directory watcher: {}", e.full()));
    // A null watcher is a valid result here; WatcherList::drain() tests for it.
    return nullptr;
  }
  bool watching = false;
  try {
    if (is_folder_followed(targets.tasks_dir)) {
      watcher->watch(targets.tasks_dir, true);
      // The parent of "/" is "/" itself, so the comparison rules out a path that has no real
      // parent to watch.
      watching = true;
    } else if (targets.tasks_dir.has_parent_path() &&
               targets.tasks_dir.parent_path() != targets.tasks_dir) {
      // Until the tasks folder exists, its parent shows when it is made.
      watcher->watch(targets.tasks_dir.parent_path(), false);
      watching = true;
    }
  } catch (const Error&) {
  }
  if (!watching)
    write_engine_log(targets.log, "WARN",
                     "Failed to watch tasks directory (hot-reload unavailable)");
  // Returned even when nothing is being watched; the warning above is then the only sign.
  return watcher;
}

}  // namespace

WatcherList& WatcherList::operator=(WatcherList&& other) noexcept {
  if (this != &other) {
    // The watchers held so far are destroyed before the new ones are taken over, so the two sets
    // are not held side by side in this list.
    clear();
    tasks_dir_ = std::move(other.tasks_dir_);
    task_watchers_ = std::move(other.task_watchers_);
  }
  return *this;
}

void WatcherList::drain() {
  if (tasks_dir_) tasks_dir_->drain();
  for (const auto& watcher : task_watchers_)
    watcher->drain();
}

// Destroys the tasks folder's watcher first, then the task watchers in list order. The list can be
// filled again afterwards.
void WatcherList::clear() {
  tasks_dir_.reset();
  for (auto& watcher : task_watchers_)
    watcher.reset();
  task_watchers_.clear();
}

WatcherList build_watchers(const std::vector<TaskEntry>& table, const WatchTargets& targets) {
  WatcherList list;
  list.tasks_dir_ = make_tasks_dir_watcher(targets);
  for (const TaskEntry& entry : table) {
    // A task without a script is passed over like a disabled one, as its files could not be
    // processed.
    if (!entry.task->enabled || !entry.script) continue;
    // The context shares ownership of the task and script from this table, so the handler keeps
    // using them even if the table is replaced later.
    TaskFileContext context{.pending = targets.pending,
                            .task = entry.task,
                            .script = entry.script,
                            .clock = targets.clock,
                            .is_own_write = targets.is_own_write,
                            .inbox = targets.inbox};
    auto watcher = std::make_unique<Watcher>(
        [context = std::move(context)](const WatchNotice& notice) {
          on_task_file_event(context, notice);
        },
        WatcherOptions{.log = targets.log});
    try {
      // A link in the watch folder's place leads elsewhere than the task was set up for: maybe
      // where someone who can write beside the folder wants the user's pictures to go.
      watcher->watch(entry.task->watch, entry.task->recursive, FinalLink::refuse);
    } catch (const Error&) {
      write_engine_log(
          targets.log, "WARN",
          fmt::format("Failed to watch (directory missing?): {}", path_to_text(entry.task->watch)));
    }
    // Reached after a failed watch() too, so the list has one watcher for each task that was not
    // skipped.
    list.task_watchers_.push_back(std::move(watcher));
  }
  return list;
}

}  // namespace tw
