/*
 * Threads that share one queue take jobs here until it gives no more. Each popped job is checked
 * against what now lies at its path, then processed under a guard whose false result ends in a log
 * line.
 */
#include "core/engine/run/worker.hpp"

#include <sys/stat.h>

#include <optional>

#include "core/engine/file_job.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

// A job can wait long in a busy queue; meanwhile its path may have come to show another file.
bool still_the_file_reported(const FileJob& job) {
  // With no recorded identity there is nothing to compare, so whatever lies at the path is
  // accepted.
  if (!job.file) return true;
  struct stat st {};
  // A link is compared by its own identity, not its target's; a vanished path fails here and its
  // job is dropped without a log line.
  return ::lstat(job.path.c_str(), &st) == 0 && FileId::of(st) == *job.file;
}

}  // namespace

void worker_loop(std::shared_ptr<JobQueue> jobs, std::shared_ptr<HistoryDb> history,
                 std::shared_ptr<Notifier> notifier, bool notify_default) {
  worker_loop(std::move(jobs), std::move(history), std::move(notifier), notify_default, {});
}

void worker_loop(std::shared_ptr<JobQueue> jobs, std::shared_ptr<HistoryDb> history,
                 std::shared_ptr<Notifier> notifier, bool notify_default,
                 const ProcessEnvironment& environment) {
  while (std::optional<FileJob> job = jobs->pop()) {
    if (!still_the_file_reported(*job)) continue;
    const bool finished = run_guarded([&] {
      process_file(job->task, job->script, job->path, *history, *notifier, notify_default,
                   environment);
    });
    if (!finished)
      write_engine_log(environment.log, "ERROR",
                       "Panic while processing a file; the file was not completed");
  }
}

}  // namespace tw
