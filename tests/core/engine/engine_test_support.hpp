#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/mono_clock.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "core/store/task.hpp"

namespace tw {

// A user other than the one the tests run as (root), to own links and files that are not the
// user's.
inline constexpr uid_t kOtherUser = 4242;

// A monotonic clock that moves only when the test moves it.
class FakeMonoClock {
 public:
  MonoClock clock() {
    return [this] { return MonoTime(std::chrono::nanoseconds(nanos_.load())); };
  }
  MonoTime now() const { return MonoTime(std::chrono::nanoseconds(nanos_.load())); }
  void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }
  void set(std::chrono::nanoseconds since_start) { nanos_ = kStart + since_start.count(); }

 private:
  static constexpr std::int64_t kStart = 1'000'000'000'000;  // far from zero, to go back from
  std::atomic<std::int64_t> nanos_{kStart};
};

// Log lines an engine piece wrote, as "LEVEL message".
class LogRecorder {
 public:
  EngineLog sink() {
    return [this](std::string_view level, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(level) + " " + std::string(message));
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Waits up to a minute for `done`, looking every few milliseconds. Only a safety net for events
// that arrive on another thread; nothing is measured. The margin is wide because a sanitizer
// build on a machine busy with the other tests can take many seconds over a flood of events.
inline bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The status-change time of `path` itself (a link not followed); zero when it cannot be read.
inline timespec ctime_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return timespec{};
  return st.st_ctim;
}

inline bool later_than(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Waits until the coarse real-time clock, which stamps file times, reads later than the
// status-change time of every one of `paths`: a watch set up afterwards is plainly newer.
inline bool clock_passes_ctimes(const std::vector<std::filesystem::path>& paths) {
  timespec newest{};
  for (const auto& path : paths)
    if (later_than(ctime_of(path), newest)) newest = ctime_of(path);
  return eventually([&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return later_than(now, newest);
  });
}

// Every path a watcher reported, with the kind of its first report.
class ReportedPaths {
 public:
  WatchHandler handler() {
    return [this](const WatchNotice& notice) {
      if (const auto* event = std::get_if<WatchEvent>(&notice)) {
        std::lock_guard lock(mutex_);
        for (const auto& path : event->paths) {
          paths_.insert(path);
          ++counts_[path];
          if (event->kind == WatchEventKind::started) started_.insert(path);
          if (event->kind == WatchEventKind::found) found_.insert(path);
          if (event->kind == WatchEventKind::ended) ended_.insert(path);
        }
      } else {
        ++errors_;
      }
    };
  }
  bool has(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path) > 0;
  }
  bool found(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return found_.count(path) > 0;
  }
  bool ended(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return ended_.count(path) > 0;
  }
  bool started(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return started_.count(path) > 0;
  }
  // How many reports named `path`.
  int count(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  std::set<std::filesystem::path> all() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
    found_.clear();
    ended_.clear();
    started_.clear();
    counts_.clear();
  }
  int errors() const { return errors_.load(); }

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;
  std::set<std::filesystem::path> found_;
  std::set<std::filesystem::path> ended_;
  std::set<std::filesystem::path> started_;
  std::map<std::filesystem::path, int> counts_;
  std::atomic<int> errors_{0};
};

inline SharedTask shared_task(std::string name) {
  Task task;
  task.name = std::move(name);
  return std::make_shared<const Task>(std::move(task));
}

inline PendingEntry entry_of_size(std::uint64_t size) {
  PendingEntry entry;
  entry.size = size;
  return entry;
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace tw
