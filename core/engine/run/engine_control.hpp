#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/engine/run/inbox.hpp"

namespace tw {

// What the caller of run_engine keeps to steer one run: stop, reload and pause. Any thread
// may use it. A stop asked before the run has started ends that run as soon as it is up, so
// every run takes a control of its own.
struct EngineControl {
  // Read once per tick; while it is set, ticks neither settle files nor apply reloads.
  std::atomic<bool> paused{false};
  // Ticks the run loop has taken, paused or not: tells an onlooker that the loop went round, and
  // so had every chance to settle what was waiting.
  std::atomic<std::uint64_t> ticks{0};
  // The run loop's wake-ups: stop and reload requests (and its ticker).
  Inbox inbox;

  void request_stop() { inbox.request_stop(); }
  // Dropped, harmlessly, when four requests are already waiting.
  void request_reload() { inbox.request_reload(); }

  // The workers of runs under this control outlive run_engine until the queue is empty.
  // Waits up to `timeout` for the last of them to end; true when none is left.
  bool wait_workers_done(std::chrono::milliseconds timeout);
  int workers_running();

  // Counts one worker thread for as long as it lives; keeps the control alive that long.
  class WorkerMark {
   public:
    explicit WorkerMark(std::shared_ptr<EngineControl> control);
    ~WorkerMark();
    WorkerMark(const WorkerMark&) = delete;
    WorkerMark& operator=(const WorkerMark&) = delete;

   private:
    std::shared_ptr<EngineControl> control_;
  };

 private:
  std::mutex workers_mutex_;
  std::condition_variable workers_changed_;
  int workers_ = 0;
};

}  // namespace tw
