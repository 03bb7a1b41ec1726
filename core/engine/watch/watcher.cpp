/*
 * Runs the thread that turns inotify events and timed listings into handler calls. Its loop sleeps
 * in poll on the inotify queue and an eventfd; a caller first records a request, as an atomic flag
 * or a drain ticket, then writes to the eventfd to end the sleep. A pass reads queued events,
 * makes the listings asked for, runs due timers and completes drains last.
 */
#include "core/engine/watch/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// The coarse clock is the one the kernel stamps file times with, so a file changed after this
// reading never has an older status-change time than it.
timespec coarse_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace

Watcher::Watcher(WatchHandler handler, WatcherOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
  const auto now = std::chrono::steady_clock::now();
  next_look_ = now + options_.look_every;
  next_listing_ = now + options_.list_every;
  // Non-blocking, since drain_events reads until EAGAIN tells it the queue is empty.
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
  // Set before the wake-up: the other way round, the thread could use up the wake-up, still see
  // false and return to a poll without a time limit.
  stop_.store(true);
  wake();
  if (thread_.joinable()) thread_.join();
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
  // The wait ends once a pass that saw this ticket is done, or the thread has ended. Called from
  // the handler on the watcher's thread, it would wait for itself.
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

void Watcher::report(WatchEventKind kind, std::vector<fs::path> paths) {
  const WatchNotice notice{WatchEvent{kind, std::move(paths)}};
  run_guarded([&] { handler_(notice); });
}

void Watcher::report_failure(Error error) {
  const WatchNotice notice{std::move(error)};
  run_guarded([&] { handler_(notice); });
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
  // No time limit, so a root added during the sleep needs a wake-up for its deadline to count;
  // watch_task_folder sends one.
  if (!looks && !lists) return -1;
  const auto now = std::chrono::steady_clock::now();
  auto next = std::chrono::steady_clock::time_point::max();
  if (looks) next = std::min(next, next_look_);
  if (lists) next = std::min(next, next_listing_);
  if (next <= now) return 0;
  // Rounded up, so the wake-up is never early.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  // Waking early at the cap does no harm, as run_timers checks the deadlines itself.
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
    // With a period of 3000 ms, a listing that took 500 ms is followed by a pause of 3000 ms, one
    // that took 2000 ms by 8000 ms.
    next_listing_ = ended + std::max<Clock::duration>(options_.list_every, 4 * (ended - began));
  }
}

void Watcher::run() {
  // Its destructor runs on every way out of run(), the early returns included, so no caller of
  // drain() is left waiting.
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
      report_failure(Error::from_errno(errno).context("Failed to wait for file events"));
      return;
    }
    if (fds[1].revents & POLLIN) {
      // Reading resets the counter; left unread, it would make every poll return at once. A
      // request made after this read makes the eventfd readable again for the next pass.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_fd_.get(), &count, sizeof count);
    }
    if (stop_.load()) return;
    std::uint64_t asked = 0;
    bool drain_wanted = false;
    {
      std::lock_guard lock(drain_mutex_);
      // Taken before the queue is read: if tickets 1 and 2 are drawn by now, this pass releases
      // both, while a ticket 3 drawn during it waits for the next.
      asked = drains_asked_;
      drain_wanted = drains_asked_ > drains_done_;
    }
    // Reading until the queue is empty covers everything queued before the drain was asked,
    // and the listings asked for before it are made before it is done.
    if ((fds[0].revents & POLLIN) || drain_wanted) drain_events();
    // Cleared before the listing starts, so a request made meanwhile brings another one.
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
