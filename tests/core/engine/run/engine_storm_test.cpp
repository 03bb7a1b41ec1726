#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/mono_clock.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/run_engine.hpp"
#include "tests/core/engine/engine_harness.hpp"
#include "tests/core/engine/engine_test_support.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

// Stands in for processing, which takes a file out of the watch folder (into _originals, or
// into _kestrane_failed after a failure) and skips a job whose file has gone. A second job for
// one file is harmless in real use: a report that reaches the engine only after the file's job
// was handed out (a watcher thread that fell behind on a loaded machine, the old and the new
// watcher of a reload, a listing after an overflow) can queue another while the first still
// waits, and whichever runs second finds nothing. So a job counts only when it takes its file
// out itself; a file taken twice would need to be there twice.
std::function<void(const FileJob&)> processing_that_moves_files(JobRecorder& jobs) {
  return [record = jobs.runner()](const FileJob& job) {
    std::error_code error;
    if (fs::remove(job.path, error)) record(job);
  };
}

// Waits until `expected` files have been handed out, then a little longer for any second
// hand-out, and checks that every file went exactly once.
void expect_each_once(const JobRecorder& jobs, const std::vector<fs::path>& files) {
  EXPECT_TRUE(eventually([&] { return jobs.total() >= static_cast<int>(files.size()); }))
      << jobs.total() << " of " << files.size();
  std::this_thread::sleep_for(fast_timings().settle * 4);
  const auto counts = jobs.counts();
  int wrong = 0;
  for (const fs::path& file : files) {
    const auto it = counts.find(file);
    const int n = it == counts.end() ? 0 : it->second;
    if (n != 1 && wrong++ < 5) ADD_FAILURE() << file << " handed out " << n << " times";
  }
  EXPECT_EQ(jobs.total(), static_cast<int>(files.size()));
}

TEST(EngineStorm, FilesDroppedThroughTenReloadsAreEachProcessedOnce) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  const fs::path task_dir = engine.add_task("t", watch, engine.data() / "out");
  EngineOptions options = engine.options();
  options.process_job = processing_that_moves_files(engine.jobs);
  engine.start(std::move(options));

  std::vector<fs::path> files;
  for (int reload = 1; reload <= 10; ++reload) {
    // Saved the way editors save, so the rebuild never reads a half-written script.
    write_file_atomic(task_dir / "script.lua",
                      "function on_file(f) end -- " + std::to_string(reload) + "\n");
    // Files keep arriving while the reload gathers and while the table is rebuilt.
    for (int i = 0; engine.log_count("INFO Task table hot-reloaded") < reload; ++i) {
      const fs::path file = watch / ("r" + std::to_string(reload) + "-" + std::to_string(i));
      touch(file);
      files.push_back(file);
      std::this_thread::sleep_for(2ms);
      ASSERT_LT(i, 20'000) << "reload " << reload << " never came";
    }
  }
  // A few more right after the last rebuild.
  for (int i = 0; i < 20; ++i) {
    files.push_back(watch / ("tail-" + std::to_string(i)));
    touch(files.back());
  }
  expect_each_once(engine.jobs, files);
  EXPECT_EQ(engine.log_count("INFO Task table hot-reloaded"), 10);

  engine.stop();
}

TEST(EngineStorm, TwoThousandFilesAtOnceWithAReloadInTheMiddle) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out", "function on_file(f) end\n", true);
  EngineOptions options = engine.options();
  options.process_job = processing_that_moves_files(engine.jobs);
  engine.start(std::move(options));

  std::vector<fs::path> files;
  for (int i = 0; i < 2000; ++i) {
    // Some in folders made during the storm, which a recursive watch must pick up.
    const fs::path folder = watch / (i % 3 == 0 ? "sub" + std::to_string(i / 300) : "");
    fs::create_directories(folder);
    files.push_back(folder / ("f" + std::to_string(i) + ".jpg"));
    touch(files.back());
    if (i == 1000) engine.control().request_reload();
  }
  expect_each_once(engine.jobs, files);
  EXPECT_EQ(engine.log_count("INFO Task table hot-reloaded"), 1);
  engine.stop();
}

// A watcher thread that falls behind (a loaded machine) reports a file again only after the
// file's first report has settled and its job has run. The thread is held in the clock read of
// the file's second report until the job is done.
TEST(EngineStorm, AReportLateBehindTheFilesJobMakesNoSecondJob) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out");

  // Armed after start-up, which reads the clock before the engine thread is known.
  std::atomic<bool> armed{false};
  std::atomic<int> watcher_reads{0};
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::thread::id> engine_thread;
  EngineOptions options = engine.options();
  options.on_ready = [&] { engine_thread = std::this_thread::get_id(); };
  options.clock = [&] {
    if (std::this_thread::get_id() != engine_thread.load() && armed.load() &&
        ++watcher_reads == 2) {
      held.set_value();
      released.wait();
    }
    return steady_now();
  };
  options.process_job = processing_that_moves_files(engine.jobs);
  engine.start(std::move(options));

  armed = true;
  const fs::path file = watch / "a.jpg";
  touch(file);  // created, written, closed: three reports
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(eventually([&] { return engine.jobs.count(file) == 1; }));
  release.set_value();
  expect_each_once(engine.jobs, {file});
  engine.stop();
}

// The kernel keeps at most max_queued_events events per watcher. The watcher's thread is held
// inside its first report (through the clock it reads for the pending entry) while far more
// files arrive than that, so the queue overflows for certain; nothing system-wide is changed.
TEST(EngineStorm, NothingIsLostWhenTheEventQueueOverflows) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (!(limit_file >> limit) || limit <= 0) GTEST_SKIP() << "inotify queue limit unreadable";
  if (limit > 100'000) GTEST_SKIP() << "inotify queue limit too large to fill: " << limit;

  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("t", watch, engine.data() / "out");

  std::atomic<bool> hold{false};
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::thread::id> engine_thread;
  EngineOptions options = engine.options();
  options.on_ready = [&] { engine_thread = std::this_thread::get_id(); };
  options.clock = [&] {
    // Only a watcher thread recording a file is held; the run loop's own clock runs on.
    if (std::this_thread::get_id() != engine_thread.load() && hold.exchange(false)) {
      held.set_value();
      released.wait();
    }
    return steady_now();
  };
  // Listing the folder again after the overflow finds only what is still to do.
  options.process_job = processing_that_moves_files(engine.jobs);
  engine.start(std::move(options));

  hold = true;
  std::vector<fs::path> files{watch / "first.jpg"};
  touch(files.back());
  ASSERT_EQ(held.get_future().wait_for(30s), std::future_status::ready);
  for (long i = 0; i < limit + 16; ++i) {
    files.push_back(watch / ("f" + std::to_string(i)));
    touch(files.back());
  }
  release.set_value();

  expect_each_once(engine.jobs, files);
  // However many times: a busy machine may let the queue fill again while it is listed.
  const auto lines = engine.log().lines();
  EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("WARN File watch event queue overflowed");
                          }),
            1);
  engine.stop();
}

}  // namespace
}  // namespace tw
