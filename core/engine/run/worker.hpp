#pragma once

#include <memory>

#include "core/engine/attempt/process_file.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/run/job_queue.hpp"

namespace tw {

// The body of one worker thread: processes every job it takes from `jobs` until the queue is
// closed and empty. A fault inside one file is logged and the worker goes on with the next.
void worker_loop(std::shared_ptr<JobQueue> jobs, std::shared_ptr<HistoryDb> history,
                 std::shared_ptr<Notifier> notifier, bool notify_default);
void worker_loop(std::shared_ptr<JobQueue> jobs, std::shared_ptr<HistoryDb> history,
                 std::shared_ptr<Notifier> notifier, bool notify_default,
                 const ProcessEnvironment& environment);

}  // namespace tw
