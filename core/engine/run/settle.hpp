#pragma once

#include <chrono>
#include <cstddef>

#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/job_queue.hpp"
#include "core/engine/watch/pending_map.hpp"

namespace tw {

// How long the settle step remembers what a file was when it took it: longer than any client of
// a share keeps a file's attributes without asking again, so every listing has seen it whole.
inline constexpr std::chrono::seconds kTakenMemory{120};

// Turns every file that has been quiet for `window` at an unchanged size into a job, its size
// read from the file system itself (not a share client's memory of it). A file that has gone,
// has become a link or is another file than the one reported is forgotten; one whose size
// changed waits a full window again; one still as it was when it was last taken (same file,
// size and times) is forgotten too: it has not changed since. Jobs are queued after the map is
// unlocked; a job the closed queue refuses is dropped. Returns the number of jobs queued.
std::size_t settle_pending_files(PendingMap& pending, JobQueue& jobs,
                                 const MonoClock& clock = steady_now,
                                 std::chrono::milliseconds window = kSettleWindow);

}  // namespace tw
