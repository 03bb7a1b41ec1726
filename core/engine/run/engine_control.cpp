/*
 * Counts live workers under a mutex: a WorkerMark adds one when made and takes it off when
 * destroyed, waking whoever waits for zero.
 */
#include "core/engine/run/engine_control.hpp"

#include <utility>

namespace tw {

bool EngineControl::wait_workers_done(std::chrono::milliseconds timeout) {
  std::unique_lock lock(workers_mutex_);
  return workers_changed_.wait_for(lock, timeout, [&] { return workers_ == 0; });
}

int EngineControl::workers_running() {
  std::lock_guard lock(workers_mutex_);
  return workers_;
}

EngineControl::WorkerMark::WorkerMark(std::shared_ptr<EngineControl> control)
    : control_(std::move(control)) {
  std::lock_guard lock(control_->workers_mutex_);
  ++control_->workers_;
}

EngineControl::WorkerMark::~WorkerMark() {
  {
    std::lock_guard lock(control_->workers_mutex_);
    --control_->workers_;
  }
  // control_ is released only after this body, so the condition variable is still alive here.
  control_->workers_changed_.notify_all();
}

}  // namespace tw
