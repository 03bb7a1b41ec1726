#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/run_engine.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/temp_dir.hpp"

namespace tw {

// Short timings, so a file settles in a fraction of a second.
inline EngineTimings fast_timings() {
  using std::chrono::milliseconds;
  return EngineTimings{
      .tick = milliseconds(20), .settle = milliseconds(250), .reload_delay = milliseconds(300)};
}

// Every job the workers were handed, with the file's size when the worker took it.
class JobRecorder {
 public:
  std::function<void(const FileJob&)> runner() {
    return [this](const FileJob& job) {
      struct stat st {};
      const long long size = ::stat(job.path.c_str(), &st) == 0 ? st.st_size : -1;
      std::lock_guard lock(mutex_);
      counts_[job.path] += 1;
      sizes_[job.path] = size;
      tasks_[job.path] = job.task ? job.task->name : "";
      ++total_;
    };
  }
  int total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  int count(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  long long size_seen(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return sizes_.at(path);
  }
  std::string task_of(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return tasks_.at(path);
  }
  std::map<std::filesystem::path, int> counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, int> counts_;
  std::map<std::filesystem::path, long long> sizes_;
  std::map<std::filesystem::path, std::string> tasks_;
  int total_ = 0;
};

// A data directory with tasks, and one engine run over it on a thread of its own.
class EngineHarness {
 public:
  EngineHarness() = default;
  ~EngineHarness() {
    if (thread_.joinable()) {
      control_->request_stop();
      thread_.join();
    }
    // The workers may still hold files of the temporary folder.
    control_->wait_workers_done(std::chrono::seconds(30));
  }

  const std::filesystem::path& data() const { return data_.path(); }
  std::filesystem::path config() const { return data_.path() / "kestrane.toml"; }
  EngineControl& control() { return *control_; }
  LogRecorder& log() { return log_; }

  // A task folder with its settings and script; the watch folder is made too.
  std::filesystem::path add_task(const std::string& name, const std::filesystem::path& watch,
                                 const std::filesystem::path& output,
                                 std::string_view script = "function on_file(f) end\n",
                                 bool recursive = false, bool enabled = true) {
    const std::filesystem::path dir = data() / "tasks" / name;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(watch);
    Task task;
    task.name = name;
    task.watch = watch;
    task.output = output;
    task.dir = dir;
    task.recursive = recursive;
    task.enabled = enabled;
    save_task_toml(dir, task);
    write_text(dir / "script.lua", script);
    return dir;
  }

  EngineOptions options() {
    EngineOptions options;
    options.timings = fast_timings();
    options.env = [dir = data()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "KESTRANE_DATA_DIR") return dir.string();
      return std::nullopt;
    };
    options.log = log_.sink();
    options.process_job = jobs.runner();
    return options;
  }

  // Starts the engine and waits until it is up; a start-up failure fails the test.
  void start() { start(options()); }
  void start(EngineOptions options, std::shared_ptr<NotifySink> sink = make_notify_sink({})) {
    std::promise<void> ready;
    auto ready_future = ready.get_future();
    auto shared_ready = std::make_shared<std::promise<void>>(std::move(ready));
    options.on_ready = [shared_ready, inner = std::move(options.on_ready)] {
      if (inner) inner();
      shared_ready->set_value();
    };
    thread_ = std::thread(
        [this, options = std::move(options), shared_ready, sink = std::move(sink)]() mutable {
          try {
            run_engine(config(), std::move(sink), control_, std::move(options));
          } catch (...) {
            error_ = std::current_exception();
            try {
              shared_ready->set_exception(std::current_exception());
            } catch (const std::future_error&) {
            }
          }
          returned_ = true;
        });
    ASSERT_EQ(ready_future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ready_future.get();
  }

  // Asks the engine to stop and waits for run_engine to return.
  void stop() {
    control_->request_stop();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }
  bool returned() const { return returned_.load(); }

  int log_count(const std::string& line) const {
    int n = 0;
    for (const auto& l : log_.lines())
      n += l == line ? 1 : 0;
    return n;
  }

  JobRecorder jobs;

 private:
  TempDir data_;
  LogRecorder log_;
  std::shared_ptr<EngineControl> control_ = std::make_shared<EngineControl>();
  std::thread thread_;
  std::exception_ptr error_;
  std::atomic<bool> returned_{false};
};

// Waits until the engine has reloaded its tasks `count` times in all and has finished building
// the last reload's watches: the loop takes a tick only after a reload is done.
inline bool reloaded(EngineHarness& engine, int count) {
  if (!eventually([&] { return engine.log_count("INFO Task table hot-reloaded") >= count; }))
    return false;
  const std::uint64_t ticks = engine.control().ticks.load();
  return eventually([&] { return engine.control().ticks.load() > ticks; });
}

inline constexpr const char* kToWebp =
    "function on_file(f)\n  return { { op = 'convert', format = 'webp', quality = 80 } }\nend\n";

inline std::string fixture_bytes(const std::string& name) {
  return read_file(std::filesystem::path(TIDEWELL_FIXTURES) / "decode" / name);
}

// The rows of history.db, read on a connection of the test's own.
inline std::vector<HistoryRow> history_rows(const std::filesystem::path& data) {
  auto db = open_history(data / "history.db");
  return query_history(*db, std::nullopt, 100'000);
}

}  // namespace tw
