#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/watch/watcher.hpp"
#include "core/engine/watch/watcher_found.hpp"

// Listing watched folders: as a watch is set up, after lost events, and at an interval for a
// folder no event reaches. Each listing compares what it finds with what the folder remembers.

namespace tw {

namespace {

namespace fs = std::filesystem;

// An entry whose status-change time is not older than a watch may have arrived after the watch
// was set up (one tick of the coarse clock holds both), so it counts as an arrival.
bool arrived_since(const timespec& ctime, const timespec& since) {
  return ctime.tv_sec != since.tv_sec ? ctime.tv_sec > since.tv_sec
                                      : ctime.tv_nsec >= since.tv_nsec;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit(name, st)` for each entry of `dir` (`st` null for one that cannot be looked at),
// never following a link. The folder itself is followed when it is a link only with `follow`.
template <class Visit>
void for_each_entry(const fs::path& dir, bool follow, Visit&& visit) {
  const int fd =
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return;
  const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
  if (!stream) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known =
        ::fstatat(::dirfd(stream.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    visit(name, known ? &st : nullptr);
  }
}

}  // namespace

void Watcher::walk(const fs::path& top, const Root* root, bool recursive, Listing listing,
                   const timespec& root_since, Found* found, std::vector<int>* reached) {
  // Each folder is watched before it is listed, so a file that appears in between is reported
  // by the kernel even when the listing misses it.
  std::vector<fs::path> stack{top};
  // Past the kernel's limit on watches every further folder fails alike; one line names the
  // first and one counts the rest.
  std::size_t failures = 0;
  bool at_top = true;
  while (!stack.empty() && !stop_.load()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    const bool is_root = std::exchange(at_top, false) && root != nullptr;
    const bool follow = is_root && root->follow;
    int err = 0;
    Added added;
    {
      std::lock_guard lock(mutex_);
      added = add_one(dir, is_root ? recursive : true, follow);
      if (added.wd < 0) err = errno;
    }
    if (reached && added.wd >= 0) reached->push_back(added.wd);
    if (err == ENOENT || err == ENOTDIR) continue;  // gone, or replaced by a link or a file
    if (err != 0 && failures++ == 0) {
      write_engine_log(options_.log, "WARN",
                       fmt::format("Failed to watch folder {}: {}", path_to_text(dir),
                                   Error::from_errno(err).full()));
    }
    list_folder(dir, follow, added, listing, root_since, found, recursive ? &stack : nullptr);
  }
  if (failures > 1) {
    write_engine_log(
        options_.log, "WARN",
        fmt::format("Failed to watch {} more folders below {}", failures - 1, path_to_text(top)));
  }
}

void Watcher::list_folder(const fs::path& dir, bool follow, const Added& added, Listing listing,
                          const timespec& root_since, Found* found,
                          std::vector<fs::path>* subfolders) {
  const int wd = added.wd;
  // What this listing saw; it becomes the folder's memory. A folder set up for watching keeps
  // what live reports already told it and adds only what lay there untouched.
  SeenEntries seen_now;
  for_each_entry(dir, follow, [&](std::string_view name, const struct stat* st) {
    if (st && S_ISDIR(st->st_mode) && subfolders) subfolders->push_back(dir / name);
    if (listing == Listing::baseline) {
      // Touched since the tree's watch began: it may have arrived in a folder not yet watched.
      if (wd < 0 || !st || arrived_since(st->st_ctim, root_since)) return;
      std::lock_guard lock(mutex_);
      const auto it = dirs_.find(wd);
      if (it != dirs_.end()) it->second.seen.remember_if_new(name, SeenEntries::look_of(*st));
      return;
    }
    bool report = true;
    if (wd < 0) {
      // No memory without a watch: what arrived since the task's folder was watched.
      report = listing == Listing::everything || !st || arrived_since(st->st_ctim, root_since);
    } else if (st) {
      const SeenEntries::Look look = SeenEntries::look_of(*st);
      seen_now.remember(name, look);
      if (listing == Listing::changes && !added.fresh) {
        std::lock_guard lock(mutex_);
        const auto it = dirs_.find(wd);
        report = it == dirs_.end() || !it->second.seen.unchanged(name, look);
      }
    }
    if (report && found) found->add(dir / name);
  });
  if (listing == Listing::baseline || wd < 0) return;
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(wd);
  if (it != dirs_.end()) it->second.seen = std::move(seen_now);
}

void Watcher::list_roots(Listing listing, bool only_listed) {
  std::vector<Root> roots;
  {
    std::lock_guard lock(mutex_);
    roots = roots_;
  }
  for (const Root& root : roots) {
    if (stop_.load()) return;
    // An awaited folder has nothing to list yet.
    if (root.wd < 0 || (only_listed && !root.listed)) continue;
    list_root(root, listing);
  }
}

void Watcher::list_root(const Root& root, Listing listing) {
  // Its move or deletion may be among the lost events.
  if (!root_still_there(root)) {
    end_root(root);
    return;
  }
  Found found(*this);
  std::vector<int> reached;
  walk(root.path, &root, root.recursive, listing, root.since, &found, &reached);
  found.flush();
  if (stop_.load()) return;
  if (std::find(reached.begin(), reached.end(), root.wd) == reached.end()) {
    end_root(root);  // replaced while it was being listed
    return;
  }
  // Folders that left the tree, or were replaced, while their events were lost.
  forget_unreached(root.path, std::move(reached));
}

void Watcher::handle_overflow() {
  std::string folders;
  {
    std::lock_guard lock(mutex_);
    for (const Root& root : roots_) {
      if (!folders.empty()) folders += ", ";
      folders += path_to_text(root.path);
    }
  }
  write_engine_log(options_.log, "WARN",
                   fmt::format("File watch event queue overflowed, events were lost; "
                               "listing the watched folders again: {}",
                               folders));
  list_roots(Listing::changes);
}

}  // namespace tw
