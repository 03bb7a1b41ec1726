/*
 * Tells files the engine wrote from the user's, and lets one holder at a time claim a path.
 * OwnWrites remembers size and modification time under device and inode and compares them with a
 * fresh lstat; InFlightPaths keeps a set of normalized paths, each released by its Claim. Each has
 * a mutex of its own, and process_guards() shares one pair across the process.
 */
#include "core/engine/processing_guard.hpp"

#include <sys/stat.h>

namespace tw {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a symbolic link is seen as itself and fails the S_ISREG checks
// below.
std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void OwnWrites::record(const fs::path& path) {
  const auto st = lstat_of(path);
  if (!st || !S_ISREG(st->st_mode)) return;
  std::lock_guard lock(mutex_);
  // Keyed by inode, not path, so a file renamed after it was written is still recognised.
  entries_[Key{st->st_dev, st->st_ino}] =
      Entry{static_cast<std::uint64_t>(st->st_size), st->st_mtim, path};
  // With 900 entries left, the next sweep comes at 1800; with 300 left, at 1024.
  if (entries_.size() >= sweep_at_) {
    drop_stale_locked();
    // Sweeping again only once the set has doubled keeps recording cheap on average.
    sweep_at_ = std::max<std::size_t>(1024, entries_.size() * 2);
  }
}

bool OwnWrites::is_own_write(const fs::path& path) const {
  const auto st = lstat_of(path);
  if (!st || !S_ISREG(st->st_mode)) return false;
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(Key{st->st_dev, st->st_ino});
  if (it == entries_.end()) return false;
  if (it->second.size == static_cast<std::uint64_t>(st->st_size) &&
      same_time(it->second.mtime, st->st_mtim))
    return true;
  // Changed since the engine wrote it: from now on it is the user's file.
  entries_.erase(it);
  return false;
}

std::size_t OwnWrites::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The caller holds mutex_. An entry also goes when its recorded path now leads to another inode or
// to nothing.
void OwnWrites::drop_stale_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto st = lstat_of(it->second.path);
    const bool same = st && st->st_dev == it->first.dev && st->st_ino == it->first.ino &&
                      static_cast<std::uint64_t>(st->st_size) == it->second.size &&
                      same_time(st->st_mtim, it->second.mtime);
    it = same ? std::next(it) : entries_.erase(it);
  }
}

InFlightPaths::Claim::~Claim() {
  if (owner_ != nullptr) owner_->release(key_);
}

std::optional<InFlightPaths::Claim> InFlightPaths::try_claim(const fs::path& path) {
  // Normalizing is purely textual: a/./b and a/b share a key, two links to one file do not.
  fs::path key = path.lexically_normal();
  std::lock_guard lock(mutex_);
  if (!paths_.insert(key).second) return std::nullopt;
  return Claim(this, std::move(key));
}

bool InFlightPaths::contains(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path.lexically_normal()) > 0;
}

void InFlightPaths::release(const fs::path& key) noexcept {
  std::lock_guard lock(mutex_);
  paths_.erase(key);
}

ProcessingGuards make_processing_guards() {
  return ProcessingGuards{std::make_shared<OwnWrites>(), std::make_shared<InFlightPaths>()};
}

ProcessingGuards& process_guards() {
  static ProcessingGuards guards = make_processing_guards();
  return guards;
}

}  // namespace tw
