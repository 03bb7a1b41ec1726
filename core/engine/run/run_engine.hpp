#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/work_report.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

struct EngineOptions {
  EngineTimings timings;
  MonoClock clock = steady_now;
  // Where KESTRANE_DATA_DIR is looked up.
  EnvLookup env = process_env;
  // Empty: the application log, set up in the data directory. Otherwise the engine's own
  // lines go here and the application log is left as it is.
  EngineLog log;
  // Called once, on the engine's thread, when the lock is held, the workers run and the
  // first watchers are in place.
  std::function<void()> on_ready;
  // Replaces the per-file step of each worker; empty: the full processing of the file.
  std::function<void(const FileJob&)> process_job;
  // Told of the files waiting and in work, and of each history row.
  WorkReport report;
  // Which folders count as being on a network file system; empty: their file system type
  // decides. Tests make any folder count as one.
  NetworkCheck is_network = {};
};

// Runs one engine on the calling thread until `control` asks it to stop: takes the data
// directory's engine lock, starts the workers, watches the configuration file, the tasks
// folder and every active task's watch folder, settles reported files into jobs and reloads
// the task table when tasks or the configuration change. Returns once stopped; the workers
// finish the jobs already queued on their own. Throws tw::Error when start-up fails or a
// task watcher cannot be made.
void run_engine(const std::filesystem::path& config_path, std::shared_ptr<NotifySink> sink,
                std::shared_ptr<EngineControl> control, EngineOptions options = {});

}  // namespace tw
