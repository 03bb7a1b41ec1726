#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/watch/watcher.hpp"

// The tree of inotify watches: registering a folder, and renaming and forgetting folders as
// they move within the tree or leave it.

namespace tw {

namespace {

namespace fs = std::filesystem;

// Everything that changes what a folder holds or what a file contains. Reads, opens and
// closes without writing are left out on purpose: the workers read every file they process.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
                                     IN_MOVE_SELF;

// Only folders are watched. Sub-folders are watched only as the folders they are, never
// through a link, which would report another folder's files under names inside the watch; a
// root follows a link only when its owner asks for that.
constexpr std::uint32_t kFollowMask = kWatchMask | IN_ONLYDIR;
constexpr std::uint32_t kNoFollowMask = kWatchMask | IN_ONLYDIR | IN_DONT_FOLLOW;

// `path` moved from below `from` to below `to`, or nothing when it is not below `from`.
std::optional<fs::path> rebase(const fs::path& path, const fs::path& from, const fs::path& to) {
  auto p = path.begin();
  for (auto f = from.begin(); f != from.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return std::nullopt;
  }
  fs::path out = to;
  for (; p != path.end(); ++p)
    out /= *p;
  return out;
}

}  // namespace

Watcher::Added Watcher::add_one(const fs::path& dir, bool recursive, bool follow) {
  // Read before the watch exists: what arrives later is not older.
  const timespec now = moment();
  const int wd =
      ::inotify_add_watch(inotify_.get(), dir.c_str(), follow ? kFollowMask : kNoFollowMask);
  if (wd < 0) return Added{};
  struct stat st {};
  const bool looked = (follow ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) == 0;
  // The kernel hands back the same descriptor for a folder watched twice; the newer path
  // wins and a recursive watch stays recursive.
  const auto [it, fresh] = dirs_.try_emplace(wd);
  WatchedDir& entry = it->second;
  entry.path = dir;
  entry.recursive = entry.recursive || recursive;
  if (fresh && looked) entry.id = FolderId{st.st_dev, st.st_ino};
  return Added{wd, fresh, now};
}

void Watcher::remember(int wd, std::string_view name, const struct stat* st) {
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  if (st)
    it->second.seen.remember(name, SeenEntries::look_of(*st));
  else
    it->second.seen.forget(name);
}

void Watcher::forget_unreached(const fs::path& top, std::vector<int> reached) {
  std::sort(reached.begin(), reached.end());
  std::lock_guard lock(mutex_);
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (rebase(it->second.path, top, top) &&
        !std::binary_search(reached.begin(), reached.end(), it->first)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

void Watcher::rename_tree(const fs::path& from, const fs::path& to) {
  std::lock_guard lock(mutex_);
  for (auto& [wd, dir] : dirs_) {
    if (auto moved = rebase(dir.path, from, to)) dir.path = std::move(*moved);
  }
}

void Watcher::forget_tree(const fs::path& top) {
  std::lock_guard lock(mutex_);
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (rebase(it->second.path, top, top)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tw
