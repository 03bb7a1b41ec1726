#pragma once

#include <chrono>

#include "core/engine/watch/watch_folder.hpp"

namespace tw {

// How often the run loop wakes to settle files.
inline constexpr std::chrono::milliseconds kTickPeriod{300};
// How long a file must stay quiet, at an unchanged size, before it becomes a job.
inline constexpr std::chrono::milliseconds kSettleWindow{2000};
// How long a burst of task or configuration changes is gathered into one reload.
inline constexpr std::chrono::milliseconds kReloadDelay{600};

// The timings together, so tests can run the engine's clocks fast.
struct EngineTimings {
  std::chrono::milliseconds tick = kTickPeriod;
  std::chrono::milliseconds settle = kSettleWindow;
  std::chrono::milliseconds reload_delay = kReloadDelay;
  // Listing of watch folders on a network file system; looks at watch folders not there yet.
  std::chrono::milliseconds network_listing = kNetworkListPeriod;
  std::chrono::milliseconds folder_look = kWatchFolderLookPeriod;
};

}  // namespace tw
