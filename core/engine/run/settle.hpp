#pragma once

#include <chrono>
#include <cstddef>

#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/job_queue.hpp"
#include "core/engine/watch/pending_map.hpp"

namespace tw {

// Turns every file that has been quiet for `window` at an unchanged size into a job. A file
// that has gone, has become a link or is another file than the one reported is forgotten; one
// whose size changed waits a full window again. Jobs are queued after the map is unlocked; a
// job the closed queue refuses is dropped. Returns the number of jobs queued.
std::size_t settle_pending_files(PendingMap& pending, JobQueue& jobs,
                                 const MonoClock& clock = steady_now,
                                 std::chrono::milliseconds window = kSettleWindow);

}  // namespace tw
