/*
 * Keeps one entry per path behind a mutex; recording a path again replaces its entry, and a lookup
 * returns a copy.
 */
#include "core/engine/pending_map.hpp"

#include <random>

namespace tw {

// PathHash gets a fresh random value for each map, so nothing may rely on iteration order.
PendingMap::PendingMap() : entries_(0, PathHash{std::random_device{}()}) {}

void PendingMap::record(const std::filesystem::path& path, PendingEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(path, std::move(entry));
}

std::optional<PendingEntry> PendingMap::find(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t PendingMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tw
