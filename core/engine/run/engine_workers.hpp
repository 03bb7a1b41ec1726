#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/job_queue.hpp"

namespace tw {

struct WorkerSetup {
  std::uint32_t count = 2;
  std::shared_ptr<JobQueue> jobs;
  std::shared_ptr<HistoryDb> history;
  std::shared_ptr<NotifySink> sink;
  bool notify_default = true;
  std::shared_ptr<EngineControl> control;           // counts the live workers
  std::function<void(const FileJob&)> process_job;  // empty: the full per-file step
  EngineLog log;                                    // empty: the application log
  // Told when a file of a task goes into work and comes out of it.
  std::function<void(const std::string& task, bool in_work)> working;
};

// Starts `count` detached worker threads, each with a Notifier of its own. They hold shares
// of everything they use and end once the queue is closed and empty. Throws tw::Error when a
// thread cannot be started; those already running end with the queue.
void start_workers(const WorkerSetup& setup);

}  // namespace tw
