#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/engine/file_job.hpp"
#include "core/engine/mono_clock.hpp"

namespace tw {

// One reported file that has not settled yet.
struct PendingEntry {
  std::uint64_t size = 0;  // 0 when the length could not be read
  SharedTask task;
  SharedScript script;
  MonoTime last_seen;  // the last report, or the last size change found by the settle step
  std::optional<FileId> file = {};  // what the last report saw; nothing: whatever lies at the path
};

// Hashes a path component by component, so every spelling that compares equal (a doubled
// separator, say) lands on the same entry. Seeded per map so that file names chosen by
// others cannot line up in one bucket.
struct PathHash {
  std::size_t seed = 0;
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path) ^ (seed + 0x9e3779b97f4a7c15ULL);
  }
};

// The files waiting to settle, shared by the task watchers' handlers and the run loop.
class PendingMap {
 public:
  using Entries = std::unordered_map<std::filesystem::path, PendingEntry, PathHash>;

  PendingMap();
  PendingMap(const PendingMap&) = delete;
  PendingMap& operator=(const PendingMap&) = delete;

  // Inserts or replaces the entry of `path`.
  void record(const std::filesystem::path& path, PendingEntry entry);

  // Drops the entries at or below `folder` that were recorded for `task` (this very one, not an
  // older or newer load of the same task).
  void forget_below(const std::filesystem::path& folder, const SharedTask& task);

  // Drops the entry of `path` when it was recorded for `task`.
  void forget(const std::filesystem::path& path, const SharedTask& task);

  std::optional<PendingEntry> find(const std::filesystem::path& path) const;
  std::size_t size() const;

  // Runs `f` on the entries with the map locked.
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(entries_);
  }

 private:
  mutable std::mutex mutex_;
  Entries entries_;
};

}  // namespace tw
