#include "core/engine/watch/pending_map.hpp"

#include <random>

namespace tw {

bool TakenFiles::taken_as(const std::filesystem::path& path, const FileState& state) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return false;
  // A share mounted again shows its files on another device, each with its own inode, size
  // and times as before.
  const FileState& was = it->second.state;
  return was.file.inode == state.file.inode && was.size == state.size &&
         was.mtime_ns == state.mtime_ns && was.ctime_ns == state.ctime_ns;
}

void TakenFiles::remember(const std::filesystem::path& path, const FileState& state, MonoTime now) {
  files_.insert_or_assign(path, Taken{state, now});
  order_.emplace_back(path, now);
}

void TakenFiles::forget_before(MonoTime oldest) {
  while (!order_.empty() && order_.front().second < oldest) {
    const auto it = files_.find(order_.front().first);
    // Taken again since: that later taking stays.
    if (it != files_.end() && it->second.at == order_.front().second) files_.erase(it);
    order_.pop_front();
  }
}

PendingMap::PendingMap() : PendingMap(std::random_device{}()) {}

PendingMap::PendingMap(std::size_t seed) : entries_(0, PathHash{seed}), taken_(seed) {}

void PendingMap::record(const std::filesystem::path& path, PendingEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(path, std::move(entry));
}

std::optional<timespec> PendingMap::forget_below(const std::filesystem::path& folder,
                                                 const SharedTask& task, std::uint64_t watch) {
  const auto below = [&](const std::filesystem::path& path) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
      if (f->empty()) continue;  // a trailing separator
      if (p == path.end() || *p != *f) return false;
    }
    return true;
  };
  std::optional<timespec> earliest;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& item) {
    const PendingEntry& entry = item.second;
    if (!(entry.task == task || (watch != 0 && entry.watch == watch)) || !below(item.first))
      return false;
    if (const auto& t = entry.changed) {
      if (!earliest || t->tv_sec < earliest->tv_sec ||
          (t->tv_sec == earliest->tv_sec && t->tv_nsec < earliest->tv_nsec))
        earliest = *t;
    }
    return true;
  });
  return earliest;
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
  return it->second;
}

std::size_t PendingMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tw
