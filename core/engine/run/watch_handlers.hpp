#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/engine/file_job.hpp"
#include "core/engine/mono_clock.hpp"
#include "core/engine/run/inbox.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_event.hpp"

namespace tw {

// Tells the engine's own writes apart from files that arrived; such a path is not recorded.
using OwnWriteCheck = std::function<bool(const std::filesystem::path&)>;

// What a task watcher's handler needs.
struct TaskFileContext {
  std::shared_ptr<PendingMap> pending;
  SharedTask task;
  SharedScript script;
  MonoClock clock = steady_now;
  OwnWriteCheck is_own_write;  // empty: nothing is skipped for this reason
  Inbox* inbox = nullptr;      // asked for a reload when the watch folder goes; may be null
  // Told when the watch folder's watch begins late (the folder appeared) or ends; may be empty.
  std::function<void()> watch_changed = {};
};

// Records every reported regular file (not a link) of a task's watch folder in the
// pending map with its current size, time and identity, restarting its wait. Skips temporary
// files ending ".kestrane-tmp", anything below a folder named "_originals" or
// "_kestrane_failed", and the engine's own writes. Asks for a reload when the watch folder
// itself was moved, deleted or replaced. Errors and other event kinds are ignored.
void on_task_file_event(const TaskFileContext& context, const WatchNotice& notice);

// Asks for a reload when the tasks folder itself changes, a ".lua" or ".toml" file below it
// does (extension in any case), or the folder watched goes away. `tasks_dir` is absolute. Never
// waits.
void on_tasks_dir_event(Inbox& inbox, const std::filesystem::path& tasks_dir,
                        const WatchNotice& notice);

// Asks for one reload when an event names the configuration file (absolute path). Never
// waits.
void on_config_dir_event(Inbox& inbox, const std::filesystem::path& config_path,
                         const WatchNotice& notice);

}  // namespace tw
