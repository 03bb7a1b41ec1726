/*
 * Keeps the worker count in an atomic, so threads may ask for their share while it is being set.
 */
#include "core/engine/attempt/imaging_threads.hpp"

#include <algorithm>
#include <atomic>

#include "imaging/encode_avif.hpp"

namespace tw {

namespace {
std::atomic<unsigned> g_workers{2};
}

void set_engine_worker_count(unsigned workers) {
  // Zero is taken as one.
  workers = std::max(1u, workers);
  g_workers = workers;
  set_concurrent_encodes(workers);
}

unsigned imaging_threads_per_file() {
  return static_cast<unsigned>(avif_thread_count(usable_cpu_count(), g_workers.load()));
}

}  // namespace tw
