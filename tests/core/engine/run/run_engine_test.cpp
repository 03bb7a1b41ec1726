#include "core/engine/run/run_engine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"
#include "tests/core/engine/engine_harness.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/error_text.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

constexpr const char* kReloaded = "INFO Task table hot-reloaded";

void append(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The reload's log line comes before the new watchers are in place, so a file dropped right
// after it may precede their watch. Drops a new file now and then until one is handed out to
// the task named `task`.
bool drop_until_processed(EngineHarness& engine, const fs::path& folder, const std::string& task) {
  int n = 0;
  return eventually([&] {
    if (n % 20 == 0) write_text(folder / ("probe-" + std::to_string(n / 20) + ".jpg"), "p");
    ++n;
    for (const auto& [path, count] : engine.jobs.counts()) {
      if (path.parent_path() == folder && engine.jobs.task_of(path) == task) return true;
    }
    return false;
  });
}

// A span in which something that should not happen would have happened: several settle
// windows of the fast timings. Only ever used to wait for an absence.
void quiet_span() {
  std::this_thread::sleep_for(fast_timings().settle * 4);
}

TEST(RunEngine, FileCopiedInSlowlyIsProcessedOnceAfterItStopsGrowing) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("slow", watch, engine.data() / "out");
  engine.start();

  // Each write comes well inside the settle window of the one before.
  const fs::path file = watch / "big.jpg";
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 8; ++i) {
    append(file, chunk);
    std::this_thread::sleep_for(fast_timings().settle / 3);
  }
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(file) == 1; }));
  EXPECT_EQ(engine.jobs.size_seen(file), 8 * 4096);
  quiet_span();
  EXPECT_EQ(engine.jobs.total(), 1);
  engine.stop();
}

TEST(RunEngine, FilesAlreadyPresentAtStartWaitForAChange) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out");
  write_text(watch / "old.jpg", "old");
  engine.start();
  write_text(watch / "new.jpg", "new");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(watch / "new.jpg") == 1; }));
  EXPECT_EQ(engine.jobs.count(watch / "old.jpg"), 0);
  append(watch / "old.jpg", "changed");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(watch / "old.jpg") == 1; }));
  engine.stop();
}

TEST(RunEngine, QuickScriptEditsGiveOneReload) {
  EngineHarness engine;
  const fs::path task_dir = engine.add_task("t", engine.data() / "in", engine.data() / "out");
  engine.start();

  const auto first_edit = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i)
    write_text(task_dir / "script.lua", "function on_file(f) end -- " + std::to_string(i) + "\n");
  ASSERT_TRUE(eventually([&] { return engine.log_count(kReloaded) >= 1; }));
  // Gathered for the whole delay after the first request, not moved by the later ones.
  EXPECT_GE(std::chrono::steady_clock::now() - first_edit, fast_timings().reload_delay);
  quiet_span();
  EXPECT_EQ(engine.log_count(kReloaded), 1);

  // The reloaded table runs: a new file is processed.
  EXPECT_TRUE(drop_until_processed(engine, engine.data() / "in", "t"));
  engine.stop();
}

TEST(RunEngine, ConfigurationEditReloadsTasks) {
  EngineHarness engine;
  engine.add_task("t", engine.data() / "in", engine.data() / "out");
  write_text(engine.config(), "[general]\nworkers = 1\n");
  engine.start();
  // Another file of the same folder does not count.
  write_text(engine.data() / "notes.toml", "x = 1\n");
  write_text(engine.config(), "[general]\nworkers = 3\n");
  ASSERT_TRUE(eventually([&] { return engine.log_count(kReloaded) == 1; }));
  // The worker count is read at start only.
  EXPECT_EQ(engine.control().workers_running(), 1);
  engine.stop();
}

TEST(RunEngine, FileRecordedWhilePausedGoesWhenResumed) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out");
  engine.start();

  engine.control().paused = true;
  write_text(watch / "waiting.jpg", "w");
  quiet_span();
  EXPECT_EQ(engine.jobs.total(), 0);
  // Reload requests are still gathered, but not applied on a paused tick.
  engine.control().request_reload();
  quiet_span();
  EXPECT_EQ(engine.log_count(kReloaded), 0);

  // A further request once the delay is over applies it, paused or not.
  engine.control().request_reload();
  ASSERT_TRUE(eventually([&] { return engine.log_count(kReloaded) == 1; }));
  EXPECT_EQ(engine.jobs.total(), 0);

  // Nothing touches the file again: its report from the paused time is enough.
  engine.control().paused = false;
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(watch / "waiting.jpg") == 1; }));
  EXPECT_EQ(engine.log_count(kReloaded), 1);
  engine.stop();
}

TEST(RunEngine, QueuedJobsAreStillProcessedAfterStop) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out");
  write_text(engine.config(), "[general]\nworkers = 1\n");

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  EngineOptions options = engine.options();
  options.process_job = [&, record = engine.jobs.runner()](const FileJob& job) {
    ++started;
    released.wait();
    record(job);
    ++finished;
  };
  engine.start(std::move(options));

  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    write_text(watch / name, name);
  // The single worker holds the first; the others settle into the queue behind it.
  ASSERT_TRUE(eventually([&] { return started.load() == 1; }));
  quiet_span();
  engine.stop();
  ASSERT_TRUE(engine.returned());
  EXPECT_EQ(finished.load(), 0);

  release.set_value();
  ASSERT_TRUE(engine.control().wait_workers_done(30s));
  EXPECT_EQ(finished.load(), 3);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    EXPECT_EQ(engine.jobs.count(watch / name), 1) << name;
}

TEST(RunEngine, TasksFolderCreatedLaterTriggersReload) {
  EngineHarness engine;
  engine.start();
  EXPECT_EQ(engine.log_count(kReloaded), 0);

  // The whole tasks folder appears at once, as a move.
  const fs::path staging = engine.data() / "staging";
  const fs::path watch = engine.data() / "in";
  fs::create_directories(staging / "late");
  fs::create_directories(watch);
  Task task;
  task.name = "late";
  task.watch = watch;
  task.output = engine.data() / "out";
  save_task_toml(staging / "late", task);
  write_text(staging / "late/script.lua", "function on_file(f) end\n");
  fs::rename(staging, engine.data() / "tasks");

  ASSERT_TRUE(eventually([&] { return engine.log_count(kReloaded) == 1; }));
  EXPECT_TRUE(drop_until_processed(engine, watch, "late"));

  // Now the tasks folder itself is watched, with its sub-folders.
  write_text(engine.data() / "tasks/late/script.lua", "function on_file(f) end --\n");
  EXPECT_TRUE(eventually([&] { return engine.log_count(kReloaded) == 2; }));
  engine.stop();
}

TEST(RunEngine, OverlappingAndBrokenTasksAreDisabledTheOthersRun) {
  EngineHarness engine;
  const fs::path shared = engine.data() / "shared";
  const fs::path good = engine.data() / "good";
  engine.add_task("a", shared, engine.data() / "out-a");
  engine.add_task("b", shared / "sub", engine.data() / "out-b");
  engine.add_task("broken", engine.data() / "broken-in", engine.data() / "out-c",
                  "function on_file(f\n");
  engine.add_task("c", good, engine.data() / "out-d");
  fs::create_directories(shared / "sub");
  engine.start();

  const auto lines = engine.log().lines();
  const std::string overlap =
      "ERROR Path validation violation (task disabled): Tasks [a] and [b] "
      "have overlapping watch directories: " +
      shared.string();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), overlap), 1);
  const auto compile_failure = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("ERROR Task [broken] script compilation failed, disabled: ");
  });
  EXPECT_NE(compile_failure, lines.end());

  write_text(shared / "x.jpg", "x");
  write_text(shared / "sub/y.jpg", "y");
  write_text(engine.data() / "broken-in/z.jpg", "z");
  write_text(good / "ok.jpg", "ok");
  ASSERT_TRUE(eventually([&] { return engine.jobs.count(good / "ok.jpg") == 1; }));
  quiet_span();
  EXPECT_EQ(engine.jobs.total(), 1);
  engine.stop();
}

TEST(RunEngine, SecondEngineOnTheSameDataDirectoryFailsOnTheLock) {
  EngineHarness engine;
  engine.start();
  auto control = std::make_shared<EngineControl>();
  bool ready = false;
  EngineOptions options = engine.options();
  options.on_ready = [&] { ready = true; };
  try {
    run_engine(engine.config(), make_notify_sink({}), control, options);
    FAIL() << "a second engine started";
  } catch (const Error& e) {
    EXPECT_EQ(e.full(),
              "Engine is already running (lock held): " + (engine.data() / "engine.lock").string());
  }
  EXPECT_FALSE(ready);
  // Nothing of the second one was left running.
  EXPECT_EQ(control->workers_running(), 0);
  engine.stop();

  // Once stopped, the lock is free again.
  std::thread second([&] {
    options.on_ready = [&] { control->request_stop(); };
    run_engine(engine.config(), make_notify_sink({}), control, options);
  });
  second.join();
  EXPECT_TRUE(control->wait_workers_done(30s));
}

TEST(RunEngine, BadConfigurationStopsStartUp) {
  struct Case {
    const char* text;
    const char* starts;
  };
  const Case cases[] = {
      {"this is = = not toml", "Failed to parse config: "},
      {"[general]\nworkers = \"many\"\n", "Failed to parse config: "},
      {"\xff\xfe", "Failed to read config: "},
  };
  for (const Case& c : cases) {
    EngineHarness engine;
    write_text(engine.config(), c.text);
    auto control = std::make_shared<EngineControl>();
    try {
      run_engine(engine.config(), make_notify_sink({}), control, engine.options());
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_TRUE(e.full().starts_with(std::string(c.starts) + engine.config().string() + ": "))
          << e.full();
    }
    EXPECT_TRUE(control->wait_workers_done(30s));
    // The lock was released with the failure.
    control = std::make_shared<EngineControl>();
    write_text(engine.config(), "");
    EngineOptions options = engine.options();
    options.on_ready = [&] { control->request_stop(); };
    EXPECT_NO_THROW(run_engine(engine.config(), make_notify_sink({}), control, options));
  }
}

TEST(RunEngine, WorkerCountIsClamped) {
  const std::pair<const char*, int> cases[] = {
      {"", 2},
      {"[general]\nworkers = 0\n", 1},
      {"[general]\nworkers = 20\n", 8},
      {"[general]\nworkers = 5\n", 5},
  };
  for (const auto& [text, expected] : cases) {
    EngineHarness engine;
    if (*text) write_text(engine.config(), text);
    engine.start();
    EXPECT_EQ(engine.control().workers_running(), expected) << text;
    engine.stop();
    EXPECT_TRUE(engine.control().wait_workers_done(30s));
  }
}

}  // namespace
}  // namespace tw
