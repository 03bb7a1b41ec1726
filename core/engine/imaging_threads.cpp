/*
 * Sets how many files may be encoded at once and works out each encode's AVIF threads from that
 * atomic count and the machine's hardware threads.
 */
#include "core/engine/imaging_threads.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "imaging/encode_avif.hpp"

namespace tw {

namespace {
std::atomic<unsigned> g_workers{2};
}

void set_engine_worker_count(unsigned workers) {
  workers = std::max(1u, workers);
  g_workers = workers;
  set_concurrent_encodes(workers);
}

// hardware_concurrency() may return 0 when unknown; it then counts as 1.
unsigned imaging_threads_per_file() {
  return static_cast<unsigned>(
      avif_thread_count(std::max(1u, std::thread::hardware_concurrency()), g_workers.load()));
}

}  // namespace tw
