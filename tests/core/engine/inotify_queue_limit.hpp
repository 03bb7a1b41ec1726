#pragma once

// Makes something (a watcher) while the kernel's inotify event queue limit is lowered, so a
// test can overflow the queue with a few hundred files. The limit is machine-wide but read only
// when an inotify instance is made, which keeps it; so it is lowered just around `make` and put
// back at once, even when `make` throws. Copies of this suite running at the same time on one
// machine take a lock on the way, so none saves another's lowered value as the one to restore.
// Needs root; without it the caller is told why.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "base/unique_fd.hpp"

namespace tw {

inline constexpr const char* kInotifyQueueLimitFile = "/proc/sys/fs/inotify/max_queued_events";

inline std::optional<long> read_inotify_queue_limit() {
  std::ifstream in(kInotifyQueueLimitFile);
  long value = 0;
  if (!(in >> value) || value <= 0) return std::nullopt;
  return value;
}

inline bool write_inotify_queue_limit(long value) {
  std::ofstream out(kInotifyQueueLimitFile);
  out << value << '\n';
  out.flush();
  return static_cast<bool>(out);
}

// Held while the limit is changed, and by a test that reads the limit and then makes an
// instance that must have it. Taking it never fails the caller; without the lock file the
// tests are merely not kept apart.
class InotifyQueueLimitLock {
 public:
  InotifyQueueLimitLock()
      : fd_(::open("/tmp/tidewell-inotify-queue-limit.lock",
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666)) {
    if (fd_) ::flock(fd_.get(), LOCK_EX);
  }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// Calls `make` with the limit at `limit` and returns what it made; nothing, with `why` set,
// when the limit cannot be changed.
template <class Make>
auto with_inotify_queue_limit(long limit, std::string& why, Make&& make)
    -> std::optional<decltype(make())> {
  const InotifyQueueLimitLock lock;
  const std::optional<long> before = read_inotify_queue_limit();
  if (!before) {
    why = "the inotify queue limit cannot be read";
    return std::nullopt;
  }
  if (*before > limit && !write_inotify_queue_limit(limit)) {
    why = "the inotify queue limit cannot be lowered (not root?)";
    return std::nullopt;
  }
  struct Restore {
    long before;
    long limit;
    ~Restore() {
      if (before > limit) write_inotify_queue_limit(before);
    }
  } restore{*before, limit};
  return std::optional<decltype(make())>(std::forward<Make>(make)());
}

}  // namespace tw
