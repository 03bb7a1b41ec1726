#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/engine/watch/watcher.hpp"

// The watched roots: watching a folder or a task's watch folder, awaiting one that is not there
// yet, looking again at each task folder where its path leads, and ending the watch of one that
// went away.

namespace tw {

namespace {

namespace fs = std::filesystem;

// Whether a file system of device `dev` is mounted in this process's view, hidden under another
// mount or not: a file system unmounted, even one the kernel keeps until its last user lets go,
// is not.
bool still_mounted(dev_t dev) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const std::string wanted = fmt::format(" {}:{} ", major(dev), minor(dev));
  while (std::getline(mounts, line)) {
    // "36 35 98:0 /mnt1 /mnt2 ...": the third field is the device.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos && line.compare(second, wanted.size(), wanted) == 0)
      return true;
  }
  return false;
}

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

bool Watcher::watch_task_folder(const WatchFolder& folder, bool recursive,
                                std::optional<timespec> since) {
  // The folder found is never a link; one in its place since is not followed.
  Root root;
  root.path = folder.path;
  root.recursive = recursive;
  root.follow = false;
  root.found = folder;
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
      root.since = since.value_or(added.since);
      // A folder listed at an interval is covered once its first listing has found what is
      // new; one watched live, from its set-up on.
      root.covered = root.listed ? root.since : added.since;
      root.wd = added.wd;
    }
    if (!there) {
      // What arrives from now on arrives in the folder, whenever it is watched.
      root.since = since ? *since : moment();
      root.covered = root.since;
      root.listed = false;
    }
    root.id = next_root_id_++;
    roots_.push_back(root);
  }
  if (there) {
    if (since) {
      catch_up(root);
    } else {
      walk(folder.path, &root, recursive, Listing::baseline, root.since, nullptr, nullptr);
    }
  }
  wake();
  return there;
}

std::optional<Watcher::TaskWatch> Watcher::task_watch() const {
  std::lock_guard lock(mutex_);
  for (const Root& root : roots_) {
    if (!root.found) continue;
    return TaskWatch{.found = *root.found,
                     .recursive = root.recursive,
                     .ended = false,
                     .watched = root.wd >= 0,
                     .listed = root.listed,
                     .unreported_since = root.wd >= 0 ? root.covered : root.since};
  }
  return ended_;
}

void Watcher::set_covered(std::uint64_t id, const timespec& moment) {
  std::lock_guard lock(mutex_);
  for (Root& root : roots_) {
    const bool later = moment.tv_sec != root.covered.tv_sec ? moment.tv_sec > root.covered.tv_sec
                                                            : moment.tv_nsec > root.covered.tv_nsec;
    if (root.id == id && later) root.covered = moment;
  }
}

bool Watcher::hidden_by_a_mount(const Root& root) {
  struct stat st {};
  if (::lstat(root.path.c_str(), &st) != 0) return false;
  FolderId watched;
  {
    std::lock_guard lock(mutex_);
    const auto it = dirs_.find(root.wd);
    if (it == dirs_.end()) return false;
    watched = it->second.id;
  }
  return st.st_dev != watched.dev && still_mounted(watched.dev);
}

bool Watcher::root_still_there(const Root& root) {
  struct stat st {};
  const int looked = root.follow ? ::stat(root.path.c_str(), &st) : ::lstat(root.path.c_str(), &st);
  if (looked != 0 || !S_ISDIR(st.st_mode)) return false;
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(root.wd);
  return it != dirs_.end() && it->second.id == FolderId{st.st_dev, st.st_ino};
}

void Watcher::end_root(const Root& root, const timespec& next_since, std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(roots_, [&](const Root& r) { return r.id == root.id; });
    if (root.wd >= 0 && dirs_.erase(root.wd) > 0) ::inotify_rm_watch(inotify_.get(), root.wd);
    if (root.found) {
      ended_ = TaskWatch{.found = *root.found,
                         .recursive = root.recursive,
                         .ended = true,
                         .watched = false,
                         .listed = root.listed,
                         .unreported_since = next_since};
    }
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
    // A change the kernel told of is queued before a look can see it: the events go first, so
    // an end they explain is told as they tell it.
    const auto ended_by_events = [&] {
      drain_events();
      std::lock_guard lock(mutex_);
      return std::none_of(roots_.begin(), roots_.end(),
                          [&](const Root& r) { return r.id == root.id; });
    };
    // Read before looking: whatever arrived before it lay in the folder looked at.
    const timespec looked = moment();
    const WatchFolder now = find_watch_folder(entered);
    if (root.wd < 0) {
      if (now == *root.found) continue;
      // The folder awaited is there now, reached the same way.
      if (now.state == WatchFolder::State::folder && now.path == root.path &&
          now.link == root.found->link) {
        start_awaited(root, now);
        continue;
      }
      if (ended_by_events()) continue;
      end_root(root, root.since,
               fmt::format("Watch folder {} leads elsewhere now; its watch has ended",
                           path_to_text(entered)));
      continue;
    }
    if (now == *root.found) {
      if (root_still_there(root)) {
        // What a listed folder holds is known only as far as its last listing went.
        if (!root.listed) set_covered(root.id, looked);
        continue;
      }
      if (ended_by_events()) continue;
      // The same path shows another folder while the one watched raised no event: a file
      // system mounted over it (or unmounted from it), or a folder put in its place. A file
      // system mounted over the folder brings what landed on it while it was away, which this
      // watch never saw: from this watch's own start on (a watch that follows an unmount starts
      // where the watch of the file system ended). Otherwise what arrives from its last look on.
      end_root(root, hidden_by_a_mount(root) ? root.since : root.covered,
               fmt::format("Watch folder {} is another folder now (a file system was mounted or "
                           "unmounted there, or the folder was replaced); its watch has ended",
                           path_to_text(entered)));
      continue;
    }
    if (ended_by_events()) continue;
    end_root(root, root.covered,
             fmt::format("Watch folder {} leads elsewhere now; its watch has ended",
                         path_to_text(entered)));
  }
}

void Watcher::start_awaited(const Root& awaited, const WatchFolder& now) {
  Root root = awaited;
  root.found = now;
  root.listed = is_network(root.path);
  {
    std::lock_guard lock(mutex_);
    const Added added = add_one(root.path, root.recursive, /*follow=*/false);
    if (added.wd < 0) return;  // looked at again next time
    root.wd = added.wd;
    for (Root& r : roots_)
      if (r.id == root.id) r = root;
  }
  catch_up(root);
  write_engine_log(
      options_.log, "INFO",
      fmt::format("Watch folder {} is there now and watched", path_to_text(root.path)));
  report(WatchEventKind::started, {root.path});
}

void Watcher::catch_up(const Root& root) {
  // What lay there before `since` is remembered as seen; what arrived since is reported, as
  // for a folder made in a recursive watch.
  walk(root.path, &root, root.recursive, Listing::baseline, root.since, nullptr, nullptr);
  list_root(root, Listing::changes);
}

}  // namespace tw
