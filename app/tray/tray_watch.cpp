/*
 * Tells whether the page answered a showing: `begin_showing` takes a snapshot, `heartbeat` records
 * answers, and `stale` compares them. A rebuild changes the generation, which voids earlier
 * snapshots.
 */
#include "app/tray/tray_watch.hpp"

namespace tw {

std::int64_t TrayMenuWatch::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

TrayMenuWatch::Showing TrayMenuWatch::begin_showing() const {
  return {now_ms(), generation_.load()};
}

void TrayMenuWatch::heartbeat() {
  last_heartbeat_ms_.store(now_ms());
}

bool TrayMenuWatch::stale(const Showing& showing) const {
  return last_heartbeat_ms_.load() < showing.show_ms && generation_.load() == showing.generation;
}

}  // namespace tw
