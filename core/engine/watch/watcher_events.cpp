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

}  // namespace tw
