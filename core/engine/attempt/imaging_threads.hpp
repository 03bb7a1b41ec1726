#pragma once

namespace tw {

// Shares the machine's threads among the engine's workers: each AVIF encode and each resize
// then uses about hardware threads / workers, at least one. The run loop calls it once with
// its worker count before starting the workers; until then two workers are assumed.
void set_engine_worker_count(unsigned workers);

// Threads one file's resize or AVIF encode may use now.
unsigned imaging_threads_per_file();

}  // namespace tw
