#include "core/engine/run/engine_watchers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

// Shared by a task watcher's handler and the reload that may keep the watcher.
class TaskContextSlot {
 public:
  explicit TaskContextSlot(TaskFileContext context)
      : context_(std::make_shared<const TaskFileContext>(std::move(context))) {}
  std::shared_ptr<const TaskFileContext> get() const {
    std::lock_guard lock(mutex_);
    return context_;
  }
  // The earliest status-change time of what the ended watch had reported and was not taken.
  void forgot(const timespec& since) {
    std::lock_guard lock(mutex_);
    if (!forgot_ || since.tv_sec < forgot_->tv_sec ||
        (since.tv_sec == forgot_->tv_sec && since.tv_nsec < forgot_->tv_nsec))
      forgot_ = since;
  }
  std::optional<timespec> forgotten_since() const {
    std::lock_guard lock(mutex_);
    return forgot_;
  }
  void set(TaskFileContext context) {
    auto next = std::make_shared<const TaskFileContext>(std::move(context));
    std::lock_guard lock(mutex_);
    context_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TaskFileContext> context_;
  std::optional<timespec> forgot_;
};

namespace {

bool is_folder_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<Watcher> make_tasks_dir_watcher(const WatchTargets& targets) {
  std::unique_ptr<Watcher> watcher;
  try {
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

WatcherList& WatcherList::operator=(WatcherList&& other) noexcept {
  if (this != &other) {
    clear();
    tasks_dir_ = std::move(other.tasks_dir_);
    task_watchers_ = std::move(other.task_watchers_);
  }
  return *this;
}

void WatcherList::drain() {
  if (tasks_dir_) tasks_dir_->drain();
  for (const TaskWatcher& task : task_watchers_)
    task.watcher->drain();
}

void WatcherList::clear() {
  tasks_dir_.reset();
  for (TaskWatcher& task : task_watchers_)
    task.watcher.reset();
  task_watchers_.clear();
}

std::optional<WatcherList::TaskWatcher> WatcherList::take_going_on(const fs::path& entered,
                                                                   const WatchFolder& folder,
                                                                   bool recursive) {
  for (auto it = task_watchers_.begin(); it != task_watchers_.end(); ++it) {
    if (it->entered != entered) continue;
    const std::optional<Watcher::TaskWatch> watch = it->watcher->task_watch();
    if (!watch || watch->ended || watch->found != folder || watch->recursive != recursive) continue;
    TaskWatcher kept = std::move(*it);
    task_watchers_.erase(it);
    return kept;
  }
  return std::nullopt;
}

std::optional<timespec> WatcherList::since_for(const fs::path& entered,
                                               const WatchFolder& folder) const {
  for (const TaskWatcher& task : task_watchers_) {
    if (task.entered != entered) continue;
    const std::optional<Watcher::TaskWatch> watch = task.watcher->task_watch();
    if (!watch) continue;
    // The same folder watched live goes on being reported by the old watcher until it is
    // drained, after the new one watches: nothing falls between them.
    if (watch->watched && watch->found == folder && !watch->listed) return std::nullopt;
    timespec since = watch->unreported_since;
    // Reported, and forgotten as the watch ended before they were taken: reported again.
    if (const std::optional<timespec> forgot = task.context->forgotten_since()) {
      if (forgot->tv_sec < since.tv_sec ||
          (forgot->tv_sec == since.tv_sec && forgot->tv_nsec < since.tv_nsec))
        since = *forgot;
    }
    return since;
  }
  return std::nullopt;
}

namespace {

// Which task watch recorded a pending file, so an ended watch forgets what it recorded under
// every task it reported for.
std::atomic<std::uint64_t> next_task_watch{1};

// The task as the engine runs it: its watch folder where a link of its own leads, so that
// nothing downstream goes through a link.
SharedTask task_reached(const SharedTask& task, const WatchFolder& folder) {
  if (folder.path == task->watch || folder.state == WatchFolder::State::refused) return task;
  Task reached = *task;
  reached.watch = folder.path;
  return std::make_shared<const Task>(std::move(reached));
}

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

WatcherList build_watchers(const std::vector<TaskEntry>& table, const WatchTargets& targets,
                           WatcherList* previous) {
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
    std::optional<WatcherList::TaskWatcher> kept =
        previous ? previous->take_going_on(entry.task->watch, folder, entry.task->recursive)
                 : std::nullopt;
    if (kept) {
      context.watch = kept->context->get()->watch;
      context.forgot_since = kept->context->get()->forgot_since;
      kept->context->set(std::move(context));
      list.task_watchers_.push_back(std::move(*kept));
      continue;
    }
    const std::optional<timespec> since =
        previous ? previous->since_for(entry.task->watch, folder) : std::nullopt;
    context.watch = next_task_watch.fetch_add(1);
    auto slot = std::make_shared<TaskContextSlot>(TaskFileContext{});
    context.forgot_since = [weak = std::weak_ptr<TaskContextSlot>(slot)](const timespec& t) {
      if (const auto held = weak.lock()) held->forgot(t);
    };
    slot->set(std::move(context));
    auto watcher = std::make_unique<Watcher>(
        [slot](const WatchNotice& notice) { on_task_file_event(*slot->get(), notice); },
        WatcherOptions{.log = targets.log,
                       .list_every = targets.timings.network_listing,
                       .look_every = targets.timings.folder_look,
                       .is_network = targets.is_network});
    bool watched = false;
    try {
      watched = watcher->watch_task_folder(folder, entry.task->recursive, since);
    } catch (const Error&) {
    }
    const bool network = watched && (targets.is_network ? targets.is_network(folder.path)
                                                        : on_network_file_system(folder.path));
    log_watch_folder(targets, *entry.task, folder, watched, network);
    list.task_watchers_.push_back(
        WatcherList::TaskWatcher{entry.task->watch, std::move(slot), std::move(watcher)});
  }
  return list;
}

}  // namespace tw
