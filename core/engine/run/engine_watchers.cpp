/*
 * Turns a task table into the watchers that feed the engine. One watcher on the tasks folder, or
 * on its parent, passes notices to on_tasks_dir_event; one for each enabled task with a script
 * passes them to on_task_file_event, with a context that holds the task, the pending map and the
 * inbox. Each watch folder is resolved first, then watched, then logged, so a folder that cannot
 * be watched costs a warning and not the run.
 */
#include "core/engine/run/engine_watchers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/store/task.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a folder counts as a folder; a dangling link or a failed lookup
// does not.
bool is_folder_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<Watcher> make_tasks_dir_watcher(const WatchTargets& targets) {
  std::unique_ptr<Watcher> watcher;
  try {
    // The handler has its own copies of the inbox pointer and the folder, so `targets` need not
    // outlive this call. The inbox itself must outlive the watcher.
    watcher = std::make_unique<Watcher>(
        [inbox = targets.inbox, dir = targets.tasks_dir](const WatchNotice& notice) {
          on_tasks_dir_event(*inbox, dir, notice);
        },
        WatcherOptions{.log = targets.log});
  } catch (const Error& e) {
    write_engine_log(targets.log, "ERROR",
                     fmt::format("Failed to create tasks directory watcher: {}", e.full()));
    return nullptr;
  }
  // Stays false when a watch call throws or when neither branch applies, so the one warning below
  // covers all these cases.
  bool watching = false;
  try {
    if (is_folder_followed(targets.tasks_dir)) {
      watcher->watch(targets.tasks_dir, true);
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
  return watcher;
}

}  // namespace

// Goes through clear() so the old watchers end in the usual order before the others move in.
// Without the self check, a self-move would empty the list.
WatcherList& WatcherList::operator=(WatcherList&& other) noexcept {
  if (this != &other) {
    clear();
    tasks_dir_ = std::move(other.tasks_dir_);
    task_watchers_ = std::move(other.task_watchers_);
  }
  return *this;
}

void WatcherList::drain() {
  // Null when the tasks folder's watcher could not be made.
  if (tasks_dir_) tasks_dir_->drain();
  for (const auto& watcher : task_watchers_)
    watcher->drain();
}

void WatcherList::clear() {
  tasks_dir_.reset();
  // Reset one by one because the standard does not fix the order in which a vector destroys its
  // elements.
  for (auto& watcher : task_watchers_)
    watcher.reset();
  task_watchers_.clear();
}

namespace {

// The task as the engine runs it: its watch folder where a link of its own leads, so that
// nothing downstream goes through a link.
SharedTask task_reached(const SharedTask& task, const WatchFolder& folder) {
  // Copies the task only when its folder leads elsewhere, and leaves the table's own task as
  // entered. If /a/link leads to /b/data, the handlers get /b/data while the log still says
  // /a/link.
  if (folder.path == task->watch || folder.state == WatchFolder::State::refused) return task;
  Task reached = *task;
  reached.watch = folder.path;
  return std::make_shared<const Task>(std::move(reached));
}

// Writes at most one line per task, and the first match wins: a refusal hides the missing-folder
// warning, and a watched local folder logs nothing.
void log_watch_folder(const WatchTargets& targets, const Task& task, const WatchFolder& folder,
                      bool watched, bool network) {
  const std::string entered = path_to_text(task.watch);
  if (folder.state == WatchFolder::State::refused) {
    write_engine_log(targets.log, "WARN", watch_folder_refusal(folder).full());
  } else if (!watched) {
    write_engine_log(targets.log, "WARN",
                     fmt::format("Failed to watch (directory missing?): {}", entered));
  } else if (network) {
    write_engine_log(targets.log, "INFO",
                     fmt::format("Watch folder {} is on a network file system; it is listed every "
                                 "{} ms as well",
                                 entered, targets.timings.network_listing.count()));
  }
}

}  // namespace

WatcherList build_watchers(const std::vector<TaskEntry>& table, const WatchTargets& targets) {
  WatcherList list;
  list.tasks_dir_ = make_tasks_dir_watcher(targets);
  for (const TaskEntry& entry : table) {
    if (!entry.task->enabled || !entry.script) continue;
    const WatchFolder folder = find_watch_folder(entry.task->watch);
    TaskFileContext context{.pending = targets.pending,
                            .task = task_reached(entry.task, folder),
                            .script = entry.script,
                            .clock = targets.clock,
                            .is_own_write = targets.is_own_write,
                            .inbox = targets.inbox,
                            .watch_changed = targets.watch_changed};
    auto watcher = std::make_unique<Watcher>(
        [context = std::move(context)](const WatchNotice& notice) {
          on_task_file_event(context, notice);
        },
        WatcherOptions{.log = targets.log,
                       .list_every = targets.timings.network_listing,
                       .look_every = targets.timings.folder_look,
                       .is_network = targets.is_network});
    // A throw counts as not watched. The watcher is kept in the list all the same, so that it can
    // pick the folder up later.
    bool watched = false;
    try {
      watched = watcher->watch_task_folder(folder, entry.task->recursive);
    } catch (const Error&) {
    }
    // Asked only for a folder that is being watched; a check given in `targets` replaces the file
    // system test.
    const bool network = watched && (targets.is_network ? targets.is_network(folder.path)
                                                        : on_network_file_system(folder.path));
    log_watch_folder(targets, *entry.task, folder, watched, network);
    list.task_watchers_.push_back(std::move(watcher));
  }
  return list;
}

}  // namespace tw
