#include "core/engine/watcher.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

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

// Large enough that the two halves of a rename almost always arrive in one read.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// How long the departure of a folder waits for its arrival elsewhere in the tree.
constexpr int kRenameGraceMs = 20;
// Found entries go to the handler in events of at most this many paths.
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

bool not_older(const timespec& time, const timespec& since) {
  return time.tv_sec != since.tv_sec ? time.tv_sec > since.tv_sec : time.tv_nsec >= since.tv_nsec;
}

// Which entries of one listed folder are reported: all, or those whose status-change time is
// not older than `since`. An entry that cannot be looked at is reported and left to the
// handler.
class ArrivalFilter {
 public:
  ArrivalFilter(const fs::path& dir, std::optional<timespec> since) : since_(since) {
    if (since_) dir_.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  bool passes(const fs::path& entry) const {
    if (!since_) return true;
    struct stat st {};
    const int at = dir_ ? dir_.get() : AT_FDCWD;
    const fs::path& name = dir_ ? entry.filename() : entry;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    return not_older(st.st_ctim, *since_);
  }

 private:
  std::optional<timespec> since_;
  UniqueFd dir_;
};

WatchEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return WatchEventKind::created;
  if (mask & IN_DELETE) return WatchEventKind::removed;
  if (mask & IN_MOVED_FROM) return WatchEventKind::moved_out;
  if (mask & IN_MOVED_TO) return WatchEventKind::moved_in;
  if (mask & IN_ATTRIB) return WatchEventKind::attributes;
  return WatchEventKind::modified;
}

}  // namespace

Watcher::Watcher(WatchHandler handler, WatcherOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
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

void Watcher::watch(const fs::path& folder, bool recursive) {
  {
    std::lock_guard lock(mutex_);
    const Added added = add_one(folder, recursive);
    if (added.wd < 0) {
      throw Error::from_errno(errno).context(
          fmt::format("Failed to watch {}", path_to_text(folder)));
    }
    roots_.push_back(Root{folder, recursive, added.since});
  }
  if (recursive) add_tree(folder, nullptr);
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

Watcher::Added Watcher::add_one(const fs::path& dir, bool recursive) {
  // Read before the watch exists: what arrives later is not older.
  const timespec now = coarse_now();
  const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kWatchMask);
  if (wd < 0) return Added{};
  // The kernel hands back the same descriptor for a folder watched twice; the newer path
  // wins, a recursive watch stays recursive and the first watch's moment stays.
  const auto [it, fresh] = dirs_.try_emplace(wd);
  WatchedDir& entry = it->second;
  entry.path = dir;
  entry.recursive = entry.recursive || recursive;
  if (fresh) entry.since = now;
  return Added{wd, fresh, entry.since};
}

void Watcher::add_tree(const fs::path& top, std::vector<fs::path>* found,
                       std::optional<timespec> arrivals_since) {
  // Each folder is watched before it is listed, so a file that appears in between is reported
  // by the kernel even when the listing misses it.
  std::vector<fs::path> stack{top};
  // Past the kernel's limit on watches every further folder fails alike; one line names the
  // first and one counts the rest.
  std::size_t failures = 0;
  while (!stack.empty() && !stop_.load()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    int err = 0;
    Added added;
    {
      std::lock_guard lock(mutex_);
      added = add_one(dir, true);
      if (added.wd < 0) err = errno;
    }
    if (err == ENOENT || err == ENOTDIR) continue;  // gone or replaced meanwhile
    if (err != 0 && failures++ == 0) {
      write_engine_log(options_.log, "WARN",
                       fmt::format("Failed to watch folder {}: {}", path_to_text(dir),
                                   Error::from_errno(err).full()));
    }
    // A folder new to the watch (made, or moved in with what it holds) reports everything.
    std::optional<timespec> since;
    if (arrivals_since && added.wd < 0) since = arrivals_since;
    if (arrivals_since && added.wd >= 0 && !added.fresh) since = added.since;
    const ArrivalFilter filter(dir, since);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (found && filter.passes(it->path())) found->push_back(it->path());
      std::error_code type_ec;
      // Linked folders are not followed: a link back up the tree would never end.
      if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
        stack.push_back(it->path());
      }
    }
  }
  if (failures > 1) {
    write_engine_log(
        options_.log, "WARN",
        fmt::format("Failed to watch {} more folders below {}", failures - 1, path_to_text(top)));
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

void Watcher::report_found(std::vector<fs::path> paths) {
  for (std::size_t start = 0; start < paths.size(); start += kFoundChunk) {
    const std::size_t stop = std::min(paths.size(), start + kFoundChunk);
    report(WatchEventKind::found,
           std::vector<fs::path>(std::make_move_iterator(paths.begin() + start),
                                 std::make_move_iterator(paths.begin() + stop)));
  }
}

void Watcher::rescan_roots(bool arrivals_only) {
  std::vector<Root> roots;
  {
    std::lock_guard lock(mutex_);
    roots = roots_;
  }
  for (const Root& root : roots) {
    std::vector<fs::path> found;
    std::error_code ec;
    const std::optional<timespec> since =
        arrivals_only ? std::optional<timespec>(root.since) : std::nullopt;
    if (!fs::is_directory(root.path, ec)) {
      if (fs::exists(root.path, ec) && ArrivalFilter(root.path, since).passes(root.path))
        found.push_back(root.path);
    } else if (root.recursive) {
      add_tree(root.path, &found, since);
    } else {
      const ArrivalFilter filter(root.path, since);
      for (fs::directory_iterator it(root.path, ec), end; !ec && it != end; it.increment(ec)) {
        if (filter.passes(it->path())) found.push_back(it->path());
      }
    }
    report_found(std::move(found));
    if (stop_.load()) return;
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
  rescan_roots(/*arrivals_only=*/true);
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
      std::optional<WatchedDir> dir;
      {
        std::lock_guard lock(mutex_);
        const auto it = dirs_.find(event->wd);
        if (it != dirs_.end() && (event->mask & IN_IGNORED)) {
          dirs_.erase(it);
        } else if (it != dirs_.end()) {
          dir = it->second;
        }
      }
      if (!dir) {
        if (renamed_from) forget_tree(*renamed_from);
        continue;
      }
      // A watched folder itself went away or moved; its watch ends or now shows a place
      // outside the tree, and its parent reports the change.
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) continue;

      const fs::path path = event->len > 0 ? dir->path / event->name : dir->path;
      std::vector<fs::path> found;
      if ((event->mask & IN_ISDIR) && dir->recursive) {
        if (event->mask & IN_MOVED_FROM) {
          departed = Departure{event->cookie, path};
        } else if (renamed_from) {
          rename_tree(*renamed_from, path);
        } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
          add_tree(path, &found);
        }
      } else if (renamed_from) {
        // Renamed into a folder watched without its sub-folders.
        forget_tree(*renamed_from);
      }
      report(kind_of(event->mask), {path});
      if (!found.empty()) report_found(std::move(found));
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
    if (::poll(fds, 2, -1) < 0) {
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
    // Reading until the queue is empty covers everything queued before the drain was asked.
    if ((fds[0].revents & POLLIN) || drain_wanted) drain_events();
    if (drain_wanted) {
      {
        std::lock_guard lock(drain_mutex_);
        drains_done_ = std::max(drains_done_, asked);
      }
      drained_.notify_all();
    }
    if (rescan_wanted_.exchange(false)) rescan_roots(/*arrivals_only=*/false);
  }
}

}  // namespace tw
