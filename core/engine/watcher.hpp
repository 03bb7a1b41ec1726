#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/unique_fd.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/watch_event.hpp"

namespace tw {

struct WatcherOptions {
  EngineLog log;  // empty: the application log
};

// Folder watching over one inotify instance with a thread of its own, which calls the
// handler. A recursive watch follows sub-folders as they appear and reports what a new
// sub-folder already holds, since files can land in it before its own watch exists. Reads
// and opens are never watched, so a worker reading a file does not report it again. When
// the kernel's event queue overflows, the watched folders are listed again and every entry
// that arrived since its folder's watch was set up is reported (its status-change time, which
// creating, copying, moving and renaming all set, is not older than that moment), together with
// everything in a folder that was not watched before; so no file that arrived is lost and none
// that was there before is taken. On request, every entry is reported.
class Watcher {
 public:
  // Throws tw::Error when no inotify instance can be made.
  explicit Watcher(WatchHandler handler, WatcherOptions options = {});
  // Stops the thread and waits for it, so the handler is never called afterwards.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `folder` (and, when `recursive`, every folder below it). Entries already
  // there are not reported. Throws tw::Error when `folder` itself cannot be watched.
  void watch(const std::filesystem::path& folder, bool recursive);

  // Lists every watched folder again on the watcher's thread and reports all it finds, old
  // entries too. Returns at once.
  void rescan();

  // Reports everything the kernel has queued for this watcher up to now, on the watcher's
  // thread, and returns once that is done. A watcher that is about to be replaced is drained
  // after its successor watches, so no change in between goes unreported.
  void drain();

 private:
  struct WatchedDir {
    std::filesystem::path path;
    bool recursive = false;
    timespec since{};  // when the watch was set up, on the coarse real-time clock
  };
  struct Root {
    std::filesystem::path path;
    bool recursive = false;
    timespec since{};
  };
  struct Added {
    int wd = -1;         // -1 on failure, errno set
    bool fresh = false;  // the folder was not watched before
    timespec since{};
  };

  void run();
  void drain_events();
  void handle_overflow();
  // Reports what the watched folders hold: everything, or only what arrived while watched.
  void rescan_roots(bool arrivals_only);
  // Adds watches for `top` and every folder below it; collects what they hold in `found`. With
  // `arrivals_since`, only what arrived since its folder's watch was set up, or since that
  // moment for a folder that cannot be watched; a folder not watched before gives everything.
  void add_tree(const std::filesystem::path& top, std::vector<std::filesystem::path>* found,
                std::optional<timespec> arrivals_since = std::nullopt);
  Added add_one(const std::filesystem::path& dir, bool recursive);  // needs mutex_
  void rename_tree(const std::filesystem::path& from, const std::filesystem::path& to);
  void forget_tree(const std::filesystem::path& top);
  void report(WatchEventKind kind, std::vector<std::filesystem::path> paths);
  void report_found(std::vector<std::filesystem::path> paths);
  void wake();

  WatchHandler handler_;
  WatcherOptions options_;
  UniqueFd inotify_;
  UniqueFd wake_fd_;

  std::mutex mutex_;  // guards dirs_ and roots_
  std::unordered_map<int, WatchedDir> dirs_;
  std::vector<Root> roots_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> rescan_wanted_{false};

  std::mutex drain_mutex_;  // guards the three below
  std::condition_variable drained_;
  std::uint64_t drains_asked_ = 0;
  std::uint64_t drains_done_ = 0;
  bool thread_ended_ = false;
  // Last, so it starts after everything it uses exists; joined in the destructor before any
  // of it goes away.
  std::thread thread_;
};

}  // namespace tw
