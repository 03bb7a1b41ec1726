#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <deque>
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
  std::uint64_t watch = 0;          // the watch that reported it; 0: none in particular
  std::optional<timespec> changed = {};  // the file's status-change time, as reported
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

// What the files lately taken were when the settle step took them, in the order taken.
class TakenFiles {
 public:
  explicit TakenFiles(std::size_t seed) : files_(0, PathHash{seed}) {}
  // Whether the file at `path` was taken as `state` (on whichever device) and not forgotten
  // since.
  bool taken_as(const std::filesystem::path& path, const FileState& state) const;
  void remember(const std::filesystem::path& path, const FileState& state, MonoTime now);
  // Forgets what was taken before `oldest`.
  void forget_before(MonoTime oldest);
  std::size_t size() const { return files_.size(); }

 private:
  struct Taken {
    FileState state;
    MonoTime at;
  };
  std::unordered_map<std::filesystem::path, Taken, PathHash> files_;
  std::deque<std::pair<std::filesystem::path, MonoTime>> order_;
};

// The files waiting to settle, shared by the task watchers' handlers and the run loop, and what
// the files lately taken were when they were taken.
class PendingMap {
 public:
  using Entries = std::unordered_map<std::filesystem::path, PendingEntry, PathHash>;

  PendingMap();
  PendingMap(const PendingMap&) = delete;
  PendingMap& operator=(const PendingMap&) = delete;

  // Inserts or replaces the entry of `path`.
  void record(const std::filesystem::path& path, PendingEntry entry);

  // Drops the entries at or below `folder` that were recorded for `task` (this very one, not an
  // older or newer load of the same task), or by the watch `watch` when that is not 0.
  // Returns the earliest status-change time among those dropped, when any had one: a watch that
  // follows must report from then on, or a file reported and not yet taken (on a share that
  // went away and comes back) would never be taken.
  std::optional<timespec> forget_below(const std::filesystem::path& folder, const SharedTask& task,
                                       std::uint64_t watch = 0);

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
  // Runs `f` on the entries and the files lately taken with the map locked.
  template <class F>
  decltype(auto) locked_with_taken(F&& f) {  // f(Entries&, TakenFiles&)
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(entries_, taken_);
  }

 private:
  explicit PendingMap(std::size_t seed);

  mutable std::mutex mutex_;
  Entries entries_;
  TakenFiles taken_;
};

}  // namespace tw
