/*
 * Remembers which files the engine wrote and which paths are being processed. OwnWrites files a
 * record under device and inode, and a later check accepts a file only if its place, size and
 * modification time still match that record. Metadata is read before the mutex is taken, so serial
 * numbers tell whether a record is older than the look it is compared with. InFlightPaths is a
 * locked set of normalised paths; a successful claim inserts one and the Claim's destructor takes
 * it out again. Both objects are handed around as a shared pair, and process_guards() keeps one
 * such pair for the whole process.
 */
#include "core/engine/attempt/processing_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace tw {

namespace fs = std::filesystem;

namespace {

// Describes a final link itself rather than its target, so the S_ISREG tests of the callers turn
// links away.
std::optional<struct stat> lstat_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

template <class E>
bool still_as_written(const E& entry, const struct stat& st) {
  return entry.size == static_cast<std::uint64_t>(st.st_size) && same_time(entry.mtime, st.st_mtim);
}

}  // namespace

// stat() follows links, so two spellings of one folder give the same device and inode. A bare
// "a.png" is placed in ".", and a path ending in a slash has no file name and so no place.
std::optional<OwnWrites::Place> OwnWrites::place_of(const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  if (!normal.has_filename()) return std::nullopt;
  const fs::path folder = normal.has_parent_path() ? normal.parent_path() : fs::path(".");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return Place{st.st_dev, st.st_ino, normal.filename().native()};
}

void OwnWrites::record(const fs::path& path) {
  // Entries up to this serial were recorded before the look below.
  const std::uint64_t before_look = recorded_.load();
  const auto st = lstat_of(path);
  if (!st || !S_ISREG(st->st_mode)) return;
  std::optional<Place> place = place_of(path);
  if (!place) return;
  std::lock_guard lock(mutex_);
  const auto [first, last] = entries_.equal_range(Key{st->st_dev, st->st_ino});
  // An unchanged record for another place survives, since one inode can have several hard links.
  for (auto it = first; it != last;) {
    // The same place recorded again, or an older file whose inode this one now has.
    const bool replaced = it->second.place == *place ||
                          (it->second.serial <= before_look && !still_as_written(it->second, *st));
    it = replaced ? entries_.erase(it) : std::next(it);
  }
  // The serial is the counter's value after the increment, taken under the lock: the first record
  // gets 1, and recorded_ equals the newest serial.
  entries_.emplace(Key{st->st_dev, st->st_ino}, Entry{path.lexically_normal(), std::move(*place),
                                                      static_cast<std::uint64_t>(st->st_size),
                                                      st->st_mtim, recorded_.fetch_add(1) + 1});
  // If 900 records survive a sweep, the next one comes at 1800; if 300 survive, at 1024.
  if (entries_.size() >= sweep_at_) {
    drop_stale_locked();
    // Sweeping again only once the set has doubled keeps recording cheap on average.
    sweep_at_ = std::max<std::size_t>(1024, entries_.size() * 2);
  }
}

bool OwnWrites::is_own_write(const fs::path& path) const {
  const std::uint64_t before_look = recorded_.load();
  const auto st = lstat_of(path);
  if (!st || !S_ISREG(st->st_mode)) return false;
  const std::optional<Place> place = place_of(path);
  if (!place) return false;
  std::lock_guard lock(mutex_);
  const auto [first, last] = entries_.equal_range(Key{st->st_dev, st->st_ino});
  bool own = false;
  for (auto it = first; it != last;) {
    // The same file somewhere else (moved, or linked) is not where the engine wrote it.
    if (it->second.place != *place) {
      ++it;
    } else if (still_as_written(it->second, *st)) {
      own = true;
      ++it;
    } else if (it->second.serial <= before_look) {
      // Changed since the engine wrote it: from now on it is the user's file.
      it = entries_.erase(it);
    } else {
      // Recorded after the look above, so a mismatch may only mean that the look is out of date;
      // the record stays.
      ++it;
    }
  }
  return own;
}

std::size_t OwnWrites::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The caller must hold mutex_. Costs one lstat per record, which is why record() runs it rarely.
void OwnWrites::drop_stale_locked() {
  // Every entry was recorded before these looks, which are taken under the lock.
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto st = lstat_of(it->second.path);
    const bool same = st && st->st_dev == it->first.dev && st->st_ino == it->first.ino &&
                      still_as_written(it->second, *st);
    it = same ? std::next(it) : entries_.erase(it);
  }
}

// A moved-from claim has a null owner, so a path is released once, by the claim that ended up
// holding it.
InFlightPaths::Claim::~Claim() {
  if (owner_ != nullptr) owner_->release(key_);
}

std::optional<InFlightPaths::Claim> InFlightPaths::try_claim(const fs::path& path) {
  fs::path key = path.lexically_normal();
  std::lock_guard lock(mutex_);
  // The set keeps its own copy of the key; the claim needs the same normalised key to erase it
  // later.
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

std::function<bool(const fs::path&)> own_write_check(std::shared_ptr<const OwnWrites> own_writes) {
  // The returned function shares ownership, so the records live at least as long as the check.
  return [own_writes = std::move(own_writes)](const fs::path& path) {
    return own_writes->is_own_write(path);
  };
}

ProcessingGuards make_processing_guards() {
  return ProcessingGuards{std::make_shared<OwnWrites>(), std::make_shared<InFlightPaths>()};
}

ProcessingGuards& process_guards() {
  static ProcessingGuards guards = make_processing_guards();
  return guards;
}

}  // namespace tw
