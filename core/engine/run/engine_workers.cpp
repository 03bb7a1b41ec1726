/*
 * Launches the worker threads and ties each one to the control's worker count. A thread owns
 * shares of what it uses, so it can outlive the setup, and it takes jobs through worker_loop or
 * the given process_job.
 */
#include "core/engine/run/engine_workers.hpp"

#include <system_error>
#include <thread>

#include "base/error.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/run/worker.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

void start_workers(const WorkerSetup& setup) {
  for (std::uint32_t i = 0; i < setup.count; ++i) {
    // Counted before the thread exists, so a waiter never sees zero while one is starting.
    auto mark = std::make_shared<EngineControl::WorkerMark>(setup.control);
    auto notifier = std::make_shared<Notifier>(setup.sink);
    try {
      // If the thread cannot be started, the lambda is destroyed with its mark and the count drops
      // again.
      std::thread([mark = std::move(mark), jobs = setup.jobs, history = setup.history,
                   notifier = std::move(notifier), notify_default = setup.notify_default,
                   process_job = setup.process_job, log = setup.log, working = setup.working] {
        run_guarded([&] {
          if (!process_job) {
            worker_loop(jobs, history, notifier, notify_default,
                        ProcessEnvironment{.log = log, .working = working});
            return;
          }
          // The inner guard spans a single job, so what it stops costs that job and not the loop.
          while (std::optional<FileJob> job = jobs->pop())
            run_guarded([&] { process_job(*job); });
        });
      }).detach();
    } catch (const std::system_error& e) {
      throw Error::from_code(e.code()).context("Failed to start a worker thread");
    }
  }
}

}  // namespace tw
