#include "core/engine/watch/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/log/panic_guard.hpp"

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
// The watched folder itself went away: moved, deleted, or its file system unmounted.
constexpr std::uint32_t kSelfGone = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;

// Large enough that the two halves of a rename almost always arrive in one read.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// How long the departure of a folder waits for its arrival elsewhere in the tree.
constexpr int kRenameGraceMs = 20;
// Found entries go to the handler in events of at most this many paths, as they are found, so
// a listing of a large folder never holds all its paths at once.
constexpr std::size_t kFoundChunk = 512;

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

// The coarse clock is the one the kernel stamps file times with, so a file changed after this
// reading never has an older status-change time than it.
timespec coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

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

WatchEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return WatchEventKind::created;
  if (mask & IN_DELETE) return WatchEventKind::removed;
  if (mask & IN_MOVED_FROM) return WatchEventKind::moved_out;
  if (mask & IN_MOVED_TO) return WatchEventKind::moved_in;
  if (mask & IN_ATTRIB) return WatchEventKind::attributes;
  return WatchEventKind::modified;
}

}  // namespace

// Found entries on their way to the handler, in chunks. Used on the watcher's thread only.
class Watcher::Found {
 public:
  explicit Found(Watcher& watcher) : watcher_(watcher) {}
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;

  void add(fs::path path) {
    paths_.push_back(std::move(path));
    if (paths_.size() >= kFoundChunk) flush();
  }
  void flush() {
    if (!paths_.empty()) watcher_.report(WatchEventKind::found, std::exchange(paths_, {}));
  }

 private:
  Watcher& watcher_;
  std::vector<fs::path> paths_;
};

Watcher::Watcher(WatchHandler handler, WatcherOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  const auto now = std::chrono::steady_clock::now();
  next_look_ = now + options_.look_every;
  next_listing_ = now + options_.list_every;
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_) throw Error::from_errno(errno).context("Failed to create a file watcher");
  wake_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_fd_) throw Error::from_errno(errno).context("Failed to create a file watcher");
  try {
    thread_ = std::thread([this] { run_guarded([this] { run(); }); });
  } catch (const std::system_error& e) {
    throw Error::from_code(e.code()).context("Failed to start a file watcher thread");
  }
}

Watcher::~Watcher() {
  stop_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
}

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

bool Watcher::is_network(const fs::path& folder) const {
  return options_.is_network ? options_.is_network(folder) : on_network_file_system(folder);
}

void Watcher::list_changes() {
  changes_wanted_.store(true);
  wake();
}

void Watcher::rescan() {
  rescan_wanted_.store(true);
  wake();
}

void Watcher::drain() {
  std::unique_lock lock(drain_mutex_);
  const std::uint64_t ticket = ++drains_asked_;
  wake();
  drained_.wait(lock, [&] { return drains_done_ >= ticket || thread_ended_; });
}

void Watcher::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_.get(), &one, sizeof one);
}

timespec Watcher::moment() const {
  return options_.moment ? options_.moment() : coarse_now();
}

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

void Watcher::remember(int wd, std::string_view name, const struct stat* st) {
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(wd);
  if (it == dirs_.end()) return;
  if (st)
    it->second.seen.remember(name, SeenEntries::look_of(*st));
  else
    it->second.seen.forget(name);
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

void Watcher::report(WatchEventKind kind, std::vector<fs::path> paths) {
  const WatchNotice notice{WatchEvent{kind, std::move(paths)}};
  run_guarded([&] { handler_(notice); });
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

int Watcher::poll_timeout() {
  bool looks = false;
  bool lists = false;
  {
    std::lock_guard lock(mutex_);
    for (const Root& root : roots_) {
      looks = looks || root.found.has_value();
      lists = lists || (root.listed && root.wd >= 0);
    }
  }
  if (!looks && !lists) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  if (looks) next = std::min(next, next_look_);
  if (lists) next = std::min(next, next_listing_);
  if (next <= now) return 0;
  // Rounded up, so the wake-up is never early.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<std::int64_t>(wait, 60'000));
}

void Watcher::run_timers() {
  using Clock = std::chrono::steady_clock;
  if (Clock::now() >= next_look_) {
    look_at_task_folders();
    next_look_ = Clock::now() + options_.look_every;
  }
  if (Clock::now() >= next_listing_) {
    const auto began = Clock::now();
    list_roots(Listing::changes, /*only_listed=*/true);
    const auto ended = Clock::now();
    next_listing_ = ended + std::max<Clock::duration>(options_.list_every, 4 * (ended - began));
  }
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

void Watcher::drain_events() {
  alignas(inotify_event) char buffer[kReadBufferSize];
  // A folder that left a recursive tree. The kernel queues the arrival half of a rename
  // right behind its departure, so the next event shows whether it was only renamed inside
  // the tree; anything else means it is gone and its watches must end before that event is
  // handled, or files in its new place would be reported under its old name.
  struct Departure {
    std::uint32_t cookie;
    fs::path path;
  };
  std::optional<Departure> departed;
  bool waited_for_arrival = false;
  while (!stop_.load()) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The arrival may be queued just after this read emptied the queue.
      if (errno == EAGAIN && departed && !waited_for_arrival) {
        waited_for_arrival = true;
        pollfd fd{inotify_.get(), POLLIN, 0};
        if (::poll(&fd, 1, kRenameGraceMs) > 0) continue;
        break;
      }
      if (errno != EAGAIN) {
        const WatchNotice notice{Error::from_errno(errno).context("Failed to read file events")};
        run_guarded([&] { handler_(notice); });
      }
      break;
    }
    if (n == 0) break;
    for (ssize_t offset = 0; offset < n && !stop_.load();) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      std::optional<fs::path> renamed_from;
      if (departed) {
        if ((event->mask & IN_MOVED_TO) && event->cookie == departed->cookie) {
          renamed_from = std::move(departed->path);
        } else {
          forget_tree(departed->path);
        }
        departed.reset();
      }
      if (event->mask & IN_Q_OVERFLOW) {
        handle_overflow();
        continue;
      }
      std::optional<fs::path> dir_path;
      bool dir_recursive = false;
      std::optional<Root> gone_root;
      {
        std::lock_guard lock(mutex_);
        const auto it = dirs_.find(event->wd);
        if (it != dirs_.end()) {
          if (event->mask & kSelfGone) {
            for (const Root& root : roots_)
              if (root.wd == event->wd) gone_root = root;
          }
          if (!gone_root && (event->mask & IN_IGNORED)) {
            dirs_.erase(it);
          } else if (!gone_root) {
            dir_path = it->second.path;
            dir_recursive = it->second.recursive;
          }
        }
      }
      if (gone_root) {
        // Renamed away and back before this was read: it is where it was.
        if ((event->mask & kSelfGone) == IN_MOVE_SELF && root_still_there(*gone_root)) continue;
        // Whatever it reports from now on happens somewhere else.
        end_root(*gone_root);
        continue;
      }
      if (!dir_path) {
        if (renamed_from) forget_tree(*renamed_from);
        continue;
      }
      // A watched sub-folder itself went away or moved; its parent reports the change.
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) continue;

      const fs::path path = event->len > 0 ? *dir_path / event->name : *dir_path;
      if (event->len > 0) {
        struct stat st {};
        const bool there =
            !(event->mask & (IN_DELETE | IN_MOVED_FROM)) && ::lstat(path.c_str(), &st) == 0;
        remember(event->wd, event->name, there ? &st : nullptr);
      }
      bool new_folder = false;
      if ((event->mask & IN_ISDIR) && dir_recursive) {
        if (event->mask & IN_MOVED_FROM) {
          departed = Departure{event->cookie, path};
        } else if (renamed_from) {
          rename_tree(*renamed_from, path);
        } else {
          new_folder = event->mask & (IN_CREATE | IN_MOVED_TO);
        }
      } else if (renamed_from) {
        // Renamed into a folder watched without its sub-folders.
        forget_tree(*renamed_from);
      }
      report(kind_of(event->mask), {path});
      if (new_folder) {
        // Made or moved in with what it holds: all of that arrived.
        Found found(*this);
        walk(path, nullptr, /*recursive=*/true, Listing::everything, timespec{}, &found, nullptr);
        found.flush();
      }
    }
  }
  if (departed) forget_tree(departed->path);
}

void Watcher::run() {
  struct EndMark {
    Watcher* self;
    ~EndMark() {
      {
        std::lock_guard lock(self->drain_mutex_);
        self->thread_ended_ = true;
      }
      self->drained_.notify_all();
    }
  } end_mark{this};
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
  while (!stop_.load()) {
    if (::poll(fds, 2, poll_timeout()) < 0) {
      if (errno == EINTR) continue;
      const WatchNotice notice{Error::from_errno(errno).context("Failed to wait for file events")};
      run_guarded([&] { handler_(notice); });
      return;
    }
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_fd_.get(), &count, sizeof count);
    }
    if (stop_.load()) return;
    std::uint64_t asked = 0;
    bool drain_wanted = false;
    {
      std::lock_guard lock(drain_mutex_);
      asked = drains_asked_;
      drain_wanted = drains_asked_ > drains_done_;
    }
    // Reading until the queue is empty covers everything queued before the drain was asked,
    // and the listings asked for before it are made before it is done.
    if ((fds[0].revents & POLLIN) || drain_wanted) drain_events();
    if (changes_wanted_.exchange(false)) list_roots(Listing::changes);
    if (rescan_wanted_.exchange(false)) list_roots(Listing::everything);
    run_timers();
    if (drain_wanted) {
      {
        std::lock_guard lock(drain_mutex_);
        drains_done_ = std::max(drains_done_, asked);
      }
      drained_.notify_all();
    }
  }
}

}  // namespace tw
