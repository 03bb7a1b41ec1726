/*
 * Holds the reported files by path behind one mutex, which each method keeps for its whole body.
 * Removal also compares the task, so an entry that another task has since recorded for the same
 * path stays.
 */
#include "core/engine/watch/pending_map.hpp"

#include <random>

namespace tw {

PendingMap::PendingMap() : entries_(0, PathHash{std::random_device{}()}) {}

void PendingMap::record(const std::filesystem::path& path, PendingEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(path, std::move(entry));
}

void PendingMap::forget_below(const std::filesystem::path& folder, const SharedTask& task) {
  // Compares whole components, not characters: the folder "/in/a" covers "/in/a/x" but not
  // "/in/ab".
  const auto below = [&](const std::filesystem::path& path) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
      if (f->empty()) continue;  // a trailing separator
      if (p == path.end() || *p != *f) return false;
    }
    return true;
  };
  std::lock_guard lock(mutex_);
  std::erase_if(entries_,
                [&](const auto& item) { return item.second.task == task && below(item.first); });
}

void PendingMap::forget(const std::filesystem::path& path, const SharedTask& task) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it != entries_.end() && it->second.task == task) entries_.erase(it);
}

std::optional<PendingEntry> PendingMap::find(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  // The copy is made before the lock is released; later changes to the map do not reach it.
  return it->second;
}

std::size_t PendingMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tw
