#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/watch/seen_entries.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "core/engine/watch/watch_folder.hpp"

struct inotify_event;

namespace tw {

struct WatcherOptions {
  EngineLog log = {};  // empty: the application log
  // The clock a watch's moment of set-up is read on; empty: the coarse real-time clock, the
  // one the kernel stamps file times with. Tests pin it to a file's own time.
  std::function<timespec()> moment = {};
  // How often a folder on a network file system is listed as well as watched: at least this
  // long after the last listing ended, and at least four times as long as that listing took, so
  // listing never takes more than a fifth of the watcher's time however large the tree.
  std::chrono::milliseconds list_every = kNetworkListPeriod;
  // How often a task's watch folder that is not there yet, or that a link leads to, is looked at
  // again.
  std::chrono::milliseconds look_every = kWatchFolderLookPeriod;
  // Whether a folder is on a network file system; empty: `on_network_file_system`.
  NetworkCheck is_network = {};
};

// Folder watching over one inotify instance with a thread of its own, which calls the
// handler. A recursive watch follows sub-folders as they appear (never through a link) and
// reports what a new sub-folder already holds, since files can land in it before its own watch
// exists. Reads and opens are never watched, so a worker reading a file does not report it
// again.
//
// Each watched folder remembers what it held when its watch was set up and what it held when
// each entry was last reported (`SeenEntries`). When the kernel's event queue overflows, the
// watched folders are listed again and only what changed since it was last seen is reported,
// with everything in a folder that was not watched before: what the lost events would have
// reported, no more. An entry whose status-change time is not older than the moment the watch
// of its tree began counts as unseen, since it may have arrived while the watch was being set
// up.
//
// A watched folder that is moved, deleted or replaced ends its watch at once, so nothing that
// happens in its new place is reported under its old name; a watch folder itself reports that
// as an `ended` event naming it.
//
// A folder on a network file system is also listed at an interval, as after lost events: the
// writes of other machines raise no event here. A task's watch folder that is not there yet is
// looked for at an interval and watched once it appears (a `started` event names it).
class Watcher {
 public:
  // Throws tw::Error when no inotify instance can be made.
  explicit Watcher(WatchHandler handler, WatcherOptions options = {});
  // Stops the thread and waits for it, so the handler is never called afterwards.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts watching `folder` and, when `recursive`, every folder below it. Entries already
  // there are not reported. With FinalLink::refuse, a link in the folder's place is not watched
  // (ENOTDIR). Throws tw::Error when `folder` itself cannot be watched.
  void watch(const std::filesystem::path& folder, bool recursive,
             FinalLink final_link = FinalLink::follow);

  // Watches a task's watch folder as `find_watch_folder` found it. A folder that is not there
  // yet, or is refused, is looked at every `look_every`: once the same folder is there, it is
  // watched, what arrived in it since this call is reported, and then a `started` event names
  // it. A folder that was reached through a link is watched while the link still leads to it.
  // Whenever what the task's folder leads to changes otherwise, the watch ends (`ended`), so
  // that its owner decides again. A folder on a network file system is listed every
  // `list_every` as well. Returns whether the folder is watched now; throws tw::Error when a
  // folder that is there cannot be watched.
  bool watch_task_folder(const WatchFolder& folder, bool recursive);

  // Lists every watched folder again on the watcher's thread and reports what changed since it
  // was last seen, as after a queue overflow. Returns at once.
  void list_changes();

  // Lists every watched folder again on the watcher's thread and reports all it finds, old
  // entries too. Returns at once.
  void rescan();

  // Reports everything the kernel has queued for this watcher up to now, on the watcher's
  // thread, and returns once that is done, and every listing asked for before it made. A watcher
  // that is about to be replaced is drained after its successor watches, so no change in between
  // goes unreported.
  void drain();

 private:
  struct FolderId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FolderId&) const = default;
  };
  struct WatchedDir {
    std::filesystem::path path;
    bool recursive = false;
    FolderId id;  // what the path showed when the watch was set up
    SeenEntries seen;
  };
  struct Root {
    std::filesystem::path path;
    bool recursive = false;
    bool follow = true;  // a link in the folder's place is followed
    timespec since{};
    int wd = -1;  // -1 while the folder is awaited
    std::uint64_t id = 0;
    // A task's folder as last found, when it is looked at again every `look_every`: it was
    // awaited, refused, or reached through a link.
    std::optional<WatchFolder> found;
    bool listed = false;  // on a network file system: listed every `list_every` as well
  };
  struct Added {
    int wd = -1;         // -1 on failure, errno set
    bool fresh = false;  // the folder was not watched before
    timespec since{};    // read just before the watch was asked for
  };
  // Why a folder is listed: to remember what lies there as a watch is set up, to report what
  // changed since it was last seen, or to report everything.
  enum class Listing { baseline, changes, everything };
  class Found;

  // A folder that left a recursive tree. The kernel queues the arrival half of a rename right
  // behind its departure, so the next event shows whether it was only renamed inside the tree;
  // anything else means it is gone and its watches must end before that event is handled, or
  // files in its new place would be reported under its old name.
  struct Departure {
    std::uint32_t cookie = 0;
    std::filesystem::path path;
  };
  // Where an event happened: a watched root that went away, or a watched folder.
  struct EventPlace {
    std::optional<Root> gone_root;
    std::optional<std::filesystem::path> dir;
    bool recursive = false;
  };

  void run();
  // Reads and handles every event the kernel has queued.
  void drain_events();
  void handle_event(const inotify_event& event, std::optional<Departure>& departed);
  // Ends the departure waiting before `event`: the folder's old path when `event` is its
  // arrival elsewhere in the tree; otherwise its watches end.
  std::optional<std::filesystem::path> close_departure(const inotify_event& event,
                                                       std::optional<Departure>& departed);
  EventPlace place_of(const inotify_event& event);
  void on_root_gone(std::uint32_t mask, const Root& root);
  void on_entry_event(const inotify_event& event, const EventPlace& place,
                      const std::optional<std::filesystem::path>& renamed_from,
                      std::optional<Departure>& departed);
  void report_new_folder(const std::filesystem::path& folder);
  void handle_overflow();
  // Lists the watched roots, or only those on a network file system.
  void list_roots(Listing listing, bool only_listed = false);
  void list_root(const Root& root, Listing listing);
  // Looks again at the task folders that were awaited, refused or reached through a link.
  void look_at_task_folders();
  void start_awaited(const Root& root, const WatchFolder& now);
  // Waits for events, a wake-up, or the next listing or look, whichever is first.
  int poll_timeout();
  void run_timers();
  bool is_network(const std::filesystem::path& folder) const;
  // Watches `top` and, when `recursive`, every real folder below it, and lists each one for
  // `listing`. `root_since` is when the root's watch was set up: a folder set up for watching
  // remembers only what lay there untouched since, and one that cannot be watched, having no
  // memory, reports after lost events what arrived since. The watch descriptors reached go into
  // `reached`.
  // `root` is the watch's own root when `top` is one: its link choice holds for `top`.
  void walk(const std::filesystem::path& top, const Root* root, bool recursive, Listing listing,
            const timespec& root_since, Found* found, std::vector<int>* reached);
  void list_folder(const std::filesystem::path& dir, bool follow, const Added& added,
                   Listing listing, const timespec& root_since, Found* found,
                   std::vector<std::filesystem::path>* subfolders);
  // Watches one folder; `follow`: a link in its place is followed. Needs mutex_.
  Added add_one(const std::filesystem::path& dir, bool recursive, bool follow);
  void remember(int wd, std::string_view name, const struct stat* st);
  bool root_still_there(const Root& root);
  void end_root(const Root& root, std::string_view why = {});
  void forget_unreached(const std::filesystem::path& top, std::vector<int> reached);
  void rename_tree(const std::filesystem::path& from, const std::filesystem::path& to);
  void forget_tree(const std::filesystem::path& top);
  void report(WatchEventKind kind, std::vector<std::filesystem::path> paths);
  void report_failure(Error error);
  void wake();
  timespec moment() const;

  WatchHandler handler_;
  WatcherOptions options_;
  UniqueFd inotify_;
  UniqueFd wake_fd_;

  std::mutex mutex_;  // guards dirs_ and roots_
  std::unordered_map<int, WatchedDir> dirs_;
  std::vector<Root> roots_;
  std::uint64_t next_root_id_ = 1;

  // Used on the watcher's thread only.
  std::chrono::steady_clock::time_point next_look_;
  std::chrono::steady_clock::time_point next_listing_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> rescan_wanted_{false};
  std::atomic<bool> changes_wanted_{false};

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
