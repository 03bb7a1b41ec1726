#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tw {

// A fixed set of threads taking jobs from one queue. The destructor lets the queued jobs run,
// then joins every thread; a job that throws is logged as a panic and the thread goes on.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The asynchronous commands' two pools, owned by the application and joined when it ends:
// `workers` runs their bodies, `blocking` the long file work that a body hands off and waits
// for, so that waiting never starves the workers.
struct CommandPools {
  explicit CommandPools(std::size_t worker_threads = 2, std::size_t blocking_threads = 4)
      : blocking(blocking_threads), workers(worker_threads) {}
  // A job that waits on something it can stop (a keyring prompt) ends now, so the pools join
  // without waiting for the user.
  ~CommandPools() { stop.request_stop(); }
  CommandPools(const CommandPools&) = delete;
  CommandPools& operator=(const CommandPools&) = delete;

  // Requested when the pools go; jobs hand its token to what may wait long.
  std::stop_source stop;
  // Declared so that the workers, which may wait on the blocking pool, are joined first.
  WorkerPool blocking;
  WorkerPool workers;
};

}  // namespace tw
