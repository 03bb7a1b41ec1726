#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "core/engine/watch/watcher.hpp"
#include "core/engine/watch/watcher_found.hpp"
#include "core/log/panic_guard.hpp"

// The kernel's events, read and handled in order on the watcher's thread.

namespace tw {

namespace {

namespace fs = std::filesystem;

// The watched folder itself went away: moved, deleted, or its file system unmounted.
constexpr std::uint32_t kSelfGone = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;

// Large enough that the two halves of a rename almost always arrive in one read.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// How long the departure of a folder waits for its arrival elsewhere in the tree.
constexpr int kRenameGraceMs = 20;

WatchEventKind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return WatchEventKind::created;
  if (mask & IN_DELETE) return WatchEventKind::removed;
  if (mask & IN_MOVED_FROM) return WatchEventKind::moved_out;
  if (mask & IN_MOVED_TO) return WatchEventKind::moved_in;
  if (mask & IN_ATTRIB) return WatchEventKind::attributes;
  return WatchEventKind::modified;
}

}  // namespace

void Watcher::drain_events() {
  alignas(inotify_event) char buffer[kReadBufferSize];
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
      if (errno != EAGAIN)
        report_failure(Error::from_errno(errno).context("Failed to read file events"));
      break;
    }
    if (n == 0) break;
    for (ssize_t offset = 0; offset < n && !stop_.load();) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      handle_event(*event, departed);
    }
  }
  if (departed) forget_tree(departed->path);
}

void Watcher::handle_event(const inotify_event& event, std::optional<Departure>& departed) {
  const std::optional<fs::path> renamed_from = close_departure(event, departed);
  if (event.mask & IN_Q_OVERFLOW) {
    handle_overflow();
    return;
  }
  const EventPlace place = place_of(event);
  if (place.gone_root) {
    on_root_gone(event.mask, *place.gone_root);
    return;
  }
  if (!place.dir) {
    if (renamed_from) forget_tree(*renamed_from);
    return;
  }
  // A watched sub-folder itself went away or moved; its parent reports the change.
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return;
  on_entry_event(event, place, renamed_from, departed);
}

std::optional<fs::path> Watcher::close_departure(const inotify_event& event,
                                                 std::optional<Departure>& departed) {
  if (!departed) return std::nullopt;
  std::optional<fs::path> renamed_from;
  if ((event.mask & IN_MOVED_TO) && event.cookie == departed->cookie) {
    renamed_from = std::move(departed->path);
  } else {
    forget_tree(departed->path);
  }
  departed.reset();
  return renamed_from;
}

Watcher::EventPlace Watcher::place_of(const inotify_event& event) {
  EventPlace place;
  std::lock_guard lock(mutex_);
  const auto it = dirs_.find(event.wd);
  if (it == dirs_.end()) return place;
  if (event.mask & kSelfGone) {
    for (const Root& root : roots_)
      if (root.wd == event.wd) place.gone_root = root;
  }
  if (!place.gone_root && (event.mask & IN_IGNORED)) {
    dirs_.erase(it);
  } else if (!place.gone_root) {
    place.dir = it->second.path;
    place.recursive = it->second.recursive;
  }
  return place;
}

void Watcher::on_root_gone(std::uint32_t mask, const Root& root) {
  // Renamed away and back before this was read: it is where it was.
  if ((mask & kSelfGone) == IN_MOVE_SELF && root_still_there(root)) return;
  // Whatever it reports from now on happens somewhere else.
  end_root(root);
}

void Watcher::on_entry_event(const inotify_event& event, const EventPlace& place,
                             const std::optional<fs::path>& renamed_from,
                             std::optional<Departure>& departed) {
  const fs::path path = event.len > 0 ? *place.dir / event.name : *place.dir;
  if (event.len > 0) {
    struct stat st {};
    const bool there =
        !(event.mask & (IN_DELETE | IN_MOVED_FROM)) && ::lstat(path.c_str(), &st) == 0;
    remember(event.wd, event.name, there ? &st : nullptr);
  }
  bool new_folder = false;
  if ((event.mask & IN_ISDIR) && place.recursive) {
    if (event.mask & IN_MOVED_FROM) {
      departed = Departure{event.cookie, path};
    } else if (renamed_from) {
      rename_tree(*renamed_from, path);
    } else {
      new_folder = event.mask & (IN_CREATE | IN_MOVED_TO);
    }
  } else if (renamed_from) {
    // Renamed into a folder watched without its sub-folders.
    forget_tree(*renamed_from);
  }
  report(kind_of(event.mask), {path});
  if (new_folder) report_new_folder(path);
}

void Watcher::report_new_folder(const fs::path& folder) {
  // Made or moved in with what it holds: all of that arrived.
  Found found(*this);
  walk(folder, nullptr, /*recursive=*/true, Listing::everything, timespec{}, &found, nullptr);
  found.flush();
}

}  // namespace tw
