#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/watch/watcher.hpp"

// The watched roots: watching a folder or a task's watch folder, awaiting one that is not there
// yet, looking again at one reached through a link, and ending the watch of one that went away.

namespace tw {

namespace {

namespace fs = std::filesystem;

}  // namespace

void Watcher::watch(const fs::path& folder, bool recursive, FinalLink final_link) {
  Root root;
  root.path = folder;
  root.recursive = recursive;
  root.follow = final_link == FinalLink::follow;
  {
    std::lock_guard lock(mutex_);
    const Added added = add_one(folder, recursive, root.follow);
    if (added.wd < 0) {
      throw Error::from_errno(errno).context(
          fmt::format("Failed to watch {}", path_to_text(folder)));
    }
    root.since = added.since;
    root.wd = added.wd;
    root.id = next_root_id_++;
    roots_.push_back(root);
  }
  walk(folder, &root, recursive, Listing::baseline, root.since, nullptr, nullptr);
}

bool Watcher::watch_task_folder(const WatchFolder& folder, bool recursive) {
  // The folder found is never a link; one in its place since is not followed.
  Root root;
  root.path = folder.path;
  root.recursive = recursive;
  root.follow = false;
  if (folder.link || folder.state != WatchFolder::State::folder) root.found = folder;
  bool there = folder.state == WatchFolder::State::folder;
  root.listed = there && is_network(folder.path);
  {
    std::lock_guard lock(mutex_);
    if (there) {
      const Added added = add_one(folder.path, recursive, /*follow=*/false);
      const int error = errno;
      // Gone, or swapped for a link or a file, since it was looked at: awaited like a folder
      // not there yet, so the next look decides again.
      there = added.wd >= 0 || (error != ENOENT && error != ENOTDIR);
      if (there && added.wd < 0) {
        throw Error::from_errno(error).context(
            fmt::format("Failed to watch {}", path_to_text(folder.path)));
      }
      root.since = added.since;
      root.wd = added.wd;
      if (!there) root.found = folder;
    }
    if (!there) {
      // What arrives from now on arrives in the folder, whenever it is watched.
      root.since = moment();
    }
    root.id = next_root_id_++;
    roots_.push_back(root);
  }
  if (there) walk(folder.path, &root, recursive, Listing::baseline, root.since, nullptr, nullptr);
  wake();
  return there;
}

bool Watcher::root_still_there(const Root& root) {
  struct stat st {};
  const int looked = root.follow ? ::stat(root.path.c_str(), &st) : ::lstat(root.path.c_str(), &st);
  if (looked != 0 || !S_ISDIR(st.st_mode)) return false;
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(root.wd);
  return it != dirs_.end() && it->second.id == FolderId{st.st_dev, st.st_ino};
}

void Watcher::end_root(const Root& root, std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(roots_, [&](const Root& r) { return r.id == root.id; });
    if (root.wd >= 0 && dirs_.erase(root.wd) > 0) ::inotify_rm_watch(inotify_.get(), root.wd);
  }
  if (root.wd >= 0) forget_tree(root.path);
  write_engine_log(options_.log, "WARN",
                   why.empty() ? fmt::format("Watched folder {} was moved, deleted or replaced; "
                                             "its watch has ended",
                                             path_to_text(root.path))
                               : std::string(why));
  report(WatchEventKind::ended, {root.path});
}

void Watcher::look_at_task_folders() {
  std::vector<Root> roots;
  {
    std::lock_guard lock(mutex_);
    for (const Root& root : roots_)
      if (root.found) roots.push_back(root);
  }
  for (const Root& root : roots) {
    if (stop_.load()) return;
    const fs::path& entered = root.found->link ? *root.found->link : root.found->path;
    const WatchFolder now = find_watch_folder(entered);
    if (root.wd < 0) {
      if (now == *root.found) continue;
      // The folder awaited is there now, reached the same way.
      if (now.state == WatchFolder::State::folder && now.path == root.path &&
          now.link == root.found->link) {
        start_awaited(root, now);
        continue;
      }
    } else if (now == *root.found && root_still_there(root)) {
      continue;
    }
    end_root(root, fmt::format("Watch folder {} leads elsewhere now; its watch has ended",
                               path_to_text(entered)));
  }
}

void Watcher::start_awaited(const Root& awaited, const WatchFolder& now) {
  Root root = awaited;
  root.found = now.link ? std::optional<WatchFolder>(now) : std::nullopt;
  root.listed = is_network(root.path);
  {
    std::lock_guard lock(mutex_);
    const Added added = add_one(root.path, root.recursive, /*follow=*/false);
    if (added.wd < 0) return;  // looked at again next time
    root.wd = added.wd;
    for (Root& r : roots_)
      if (r.id == root.id) r = root;
  }
  // What lay there before the watch was asked for is remembered as seen; what arrived since is
  // reported, as for a folder made in a recursive watch.
  walk(root.path, &root, root.recursive, Listing::baseline, root.since, nullptr, nullptr);
  list_root(root, Listing::changes);
  write_engine_log(
      options_.log, "INFO",
      fmt::format("Watch folder {} is there now and watched", path_to_text(root.path)));
  report(WatchEventKind::started, {root.path});
}

}  // namespace tw
