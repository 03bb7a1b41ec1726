/*
 * Runs the engine from start-up to stop on the calling thread. The constructor takes the engine
 * lock, opens the history, reads the settings, starts the workers and loads the tasks; run() then
 * serves the inbox until a stop. Files go from the watchers' handlers into the pending map, ticks
 * move the settled ones to the job queue, and the workers take them from there. Reload requests
 * are debounced before the table and its watchers are replaced.
 */
#include "core/engine/run/run_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/imaging_threads.hpp"
#include "core/engine/attempt/processing_guard.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/run/engine_config.hpp"
#include "core/engine/run/engine_watchers.hpp"
#include "core/engine/run/engine_workers.hpp"
#include "core/engine/run/inbox.hpp"
#include "core/engine/run/job_queue.hpp"
#include "core/engine/run/reload_debounce.hpp"
#include "core/engine/run/settle.hpp"
#include "core/engine/run/task_paths.hpp"
#include "core/engine/run/task_table.hpp"
#include "core/engine/run/ticker.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "core/engine/watch/watcher.hpp"
#include "core/log/log.hpp"
#include "core/store/engine_lock.hpp"
#include "core/store/general_config.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// Closes the job queue however the run ends, so the workers always finish.
struct QueueCloser {
  // Null once stop() has closed the queue and let go of it; the destructor then does nothing.
  std::shared_ptr<JobQueue> jobs;
  ~QueueCloser() {
    if (jobs) jobs->close();
  }
};

// A failed watch is only logged, and the run goes on. The handler refers to the inbox, so the
// watcher must end before the control does.
std::unique_ptr<Watcher> make_config_watcher(Inbox& inbox, const fs::path& config_abs,
                                             const EngineLog& log) {
  auto watcher = std::make_unique<Watcher>(
      [&inbox, config_abs](const WatchNotice& notice) {
        on_config_dir_event(inbox, config_abs, notice);
      },
      WatcherOptions{.log = log});
  fs::path folder = config_abs.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (folder.empty()) folder = ".";
  try {
    watcher->watch(folder, false);
  } catch (const Error& e) {
    write_engine_log(
        log, "WARN",
        fmt::format("Failed to watch config directory (config hot-reload unavailable): {}",
                    e.full()));
  }
  return watcher;
}

class EngineRun {
 public:
  EngineRun(const fs::path& config_path, std::shared_ptr<NotifySink> sink,
            std::shared_ptr<EngineControl> control, EngineOptions options)
      : control_(std::move(control)), options_(std::move(options)) {
    const fs::path dir = data_dir(options_.env);
    // Taken before the log and the history are opened, so neither is touched if this throws.
    lock_.emplace(acquire_engine_lock(dir));
    if (!options_.log) init_logging(dir);
    HistoryOptions history_options;
    history_options.on_insert = options_.report.row;
    std::shared_ptr<HistoryDb> history =
        open_history(dir / kHistoryFileName, std::move(history_options));
    // Read once for the run: a reload replaces the task table and its watchers, while the worker
    // count and the notify default stay as they are here.
    const General general = read_engine_general(config_path);
    // AVIF encodes share the machine's threads among the workers that may encode at once.
    set_engine_worker_count(general.workers);

    pending_ = std::make_shared<PendingMap>();
    jobs_.jobs = std::make_shared<JobQueue>();
    // Workers are running from here on. If a later step throws, jobs_ is already a complete
    // member, so its destructor closes the queue and they can end.
    start_workers(WorkerSetup{.count = general.workers,
                              .jobs = jobs_.jobs,
                              .history = std::move(history),
                              .sink = std::move(sink),
                              .notify_default = general.notify_default,
                              .control = control_,
                              .process_job = options_.process_job,
                              .log = options_.log,
                              .working = options_.report.working});

    config_watcher_ =
        make_config_watcher(control_->inbox, absolute_path(config_path), options_.log);
    ticker_.emplace(options_.clock, options_.timings.tick);
    targets_ = WatchTargets{
        .pending = pending_,
        .inbox = &control_->inbox,
        .tasks_dir = absolute_path(dir / kTasksDirName),
        .clock = options_.clock,
        .is_own_write = [own = process_guards().own_writes](
                            const fs::path& path) { return own->is_own_write(path); },
        .log = options_.log,
        .timings = options_.timings,
        .is_network = options_.is_network,
        .watch_changed = options_.report.watches,
    };
    data_dir_ = dir;
    // Comes last because the watchers start reporting through targets_ as soon as they are built.
    load_tasks();
  }

  void run() {
    if (options_.on_ready) options_.on_ready();
    std::minstd_rand shuffle(std::random_device{}());
    std::array<int, 3> order{0, 1, 2};
    for (;;) {
      const InboxReady ready = control_->inbox.wait(*ticker_);
      // When several are ready, none of them goes first every time.
      std::shuffle(order.begin(), order.end(), shuffle);
      // Handles one source per round. wait() took nothing, so the others are still ready next
      // time: with order 2, 0, 1 and all three ready, the tick is served now and the stop stays
      // set for a later round.
      for (const int source : order) {
        if (source == 0 && ready.stop) {
          stop();
          return;
        }
        if (source == 1 && ready.reload) {
          if (control_->inbox.take_reload()) {
            reload_.requested(options_.clock());
            reload_if_due();
          }
          break;
        }
        if (source == 2 && ready.tick) {
          if (ticker_->take()) {
            // A pause leaves files in the pending map, but the queue stays open to the workers and
            // the counts are still reported.
            if (!control_->paused.load()) {
              settle_pending_files(*pending_, *jobs_.jobs, options_.clock, options_.timings.settle);
              reload_if_due();
            }
            report_waiting();
            // Counted last, so an onlooker who sees the number rise knows that this tick's
            // settling and report are done.
            control_->ticks.fetch_add(1);
          }
          break;
        }
      }
    }
  }

 private:
  void load_tasks() {
    table_ = build_task_table(data_dir_, options_.log);
    watchers_ = build_watchers(table_, targets_);
    reload_.clear();
    if (options_.report.watches) options_.report.watches();
  }

  void reload_if_due() {
    // With the default 600 ms delay, requests at 0 and 400 ms give one reload, at the first check
    // from 600 ms on.
    if (!reload_.due(options_.clock())) return;
    write_engine_log(options_.log, "INFO", "Task table hot-reloaded");
    // The new watchers are watching before the old ones go, and the old ones first hand over
    // everything they were told: a file that arrives meanwhile is reported at least once. A
    // second report only restarts its wait in the pending map.
    std::vector<TaskEntry> table = build_task_table(data_dir_, options_.log);
    WatcherList watchers = build_watchers(table, targets_);
    watchers_.drain();
    watchers_ = std::move(watchers);
    table_ = std::move(table);
    reload_.clear();
    if (options_.report.watches) options_.report.watches();
  }

  // The files of each task not yet taken by a worker, told when they differ from the last
  // count told.
  void report_waiting() {
    if (!options_.report.waiting) return;
    TaskFileCounts waiting;
    // The map and the queue are counted in turn, each under its own lock. Settling runs on this
    // same thread, so it cannot move a file from one to the other in between.
    pending_->locked([&](PendingMap::Entries& entries) {
      for (const auto& [path, entry] : entries)
        if (entry.task) ++waiting[entry.task->name];
    });
    jobs_.jobs->for_each([&](const FileJob& job) {
      if (job.task) ++waiting[job.task->name];
    });
    // A task with nothing waiting has no entry, so going from two files to none is a change and is
    // told once.
    if (waiting == waiting_told_) return;
    waiting_told_ = std::move(waiting);
    options_.report.waiting(waiting_told_);
  }

  void stop() {
    write_engine_log(options_.log, "INFO", "Exit signal received, engine stopping");
    // Tells an empty count so that the listener is not left with old numbers, even though queued
    // files may still be worked on.
    if (options_.report.waiting && !waiting_told_.empty()) options_.report.waiting({});
    // The watchers go first, so that no handler reports files while the rest is taken down.
    watchers_.clear();
    table_.clear();
    lock_.reset();
    ticker_.reset();
    config_watcher_.reset();
    // The workers take what is queued and then end by themselves.
    jobs_.jobs->close();
    jobs_.jobs.reset();
    pending_.reset();
    // targets_ holds a share of the map too, so both must go before it can be freed.
    targets_.pending.reset();
  }

  // Declared first and so destroyed last: the watchers' handlers point into its inbox.
  std::shared_ptr<EngineControl> control_;
  EngineOptions options_;
  fs::path data_dir_;
  std::optional<EngineLock> lock_;
  std::shared_ptr<PendingMap> pending_;
  QueueCloser jobs_;
  std::unique_ptr<Watcher> config_watcher_;
  std::optional<Ticker> ticker_;
  WatchTargets targets_;
  std::vector<TaskEntry> table_;
  WatcherList watchers_;
  // Initialized from options_, which must stay declared above it.
  ReloadDebounce reload_{options_.timings.reload_delay};
  TaskFileCounts waiting_told_;
};

}  // namespace

// Start-up errors leave through the constructor. After a normal return the workers may still be
// finishing queued files; the control's wait_workers_done() tells when they have ended.
void run_engine(const fs::path& config_path, std::shared_ptr<NotifySink> sink,
                std::shared_ptr<EngineControl> control, EngineOptions options) {
  EngineRun run(config_path, std::move(sink), std::move(control), std::move(options));
  run.run();
}

}  // namespace tw
