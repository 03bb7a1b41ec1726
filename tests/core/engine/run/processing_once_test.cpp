// The engine's own writes and concurrent attempts, with a real watcher and real workers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/process_file.hpp"
#include "core/engine/attempt/processing_guard.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/job_queue.hpp"
#include "core/engine/run/settle.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/run/worker.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "core/engine/watch/watcher.hpp"
#include "core/store/task.hpp"
#include "imaging/image_meta.hpp"
#include "imaging/probe.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/inotify_queue_limit.hpp"
#include "tests/core/engine/lossy_watcher.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;

const std::string kConvert =
    script_returning("{ { op = 'convert', format = 'webp', quality = 80 } }");

std::shared_ptr<HistoryDb> quiet_history(const fs::path& path, LogRecorder& log) {
  HistoryOptions options;
  options.log = log.sink();
  return open_history(path, options);
}

std::shared_ptr<Notifier> silent_notifier() {
  return std::make_shared<Notifier>(make_notify_sink({}));
}

TEST(ProcessingOnce, OutputInsideTheWatchFolderIsNotPickedUpAgain) {
  Workspace space;
  Task task = space.task();
  task.output = space.watch / "out";
  task.recursive = true;
  const auto shared = std::make_shared<const Task>(task);
  const auto script = std::make_shared<const std::string>(kConvert);

  LogRecorder log;
  ProcessEnvironment env;
  env.log = log.sink();
  env.guards = make_processing_guards();
  const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
  const auto pending = std::make_shared<PendingMap>();
  const auto jobs = std::make_shared<JobQueue>();
  FakeMonoClock clock;
  const TaskFileContext context{pending, shared, script, clock.clock(),
                                own_write_check(env.guards.own_writes)};

  ReportedPaths reported;
  const WatchHandler record = reported.handler();
  Watcher watcher([&](const WatchNotice& notice) {
    on_task_file_event(context, notice);
    record(notice);
  });
  watcher.watch(space.watch, true);
  std::thread worker([&] { worker_loop(jobs, history, silent_notifier(), false, env); });

  space.put("in/a.jpg", read_file(fixture("rgb.jpg")));
  space.put("in/b.png", read_file(fixture("rgb8.png")));
  const auto settle_round = [&] {
    clock.advance(std::chrono::seconds(3));
    settle_pending_files(*pending, *jobs, clock.clock(), std::chrono::seconds(2));
  };
  const fs::path out_a = space.watch / "out" / "a.webp";
  const fs::path out_b = space.watch / "out" / "b.webp";
  EXPECT_TRUE(eventually([&] {
    settle_round();
    return query_history(*history, std::nullopt, 10).size() == 2;
  }));

  // Every file is reported once more; the outputs must not come back as jobs.
  reported.clear();
  watcher.rescan();
  EXPECT_TRUE(eventually([&] { return reported.has(out_a) && reported.has(out_b); }));
  for (int i = 0; i < 3; ++i)
    settle_round();
  jobs->close();
  worker.join();

  EXPECT_EQ(query_history(*history, std::nullopt, 10).size(), 2u);
  EXPECT_EQ(pending->size(), 0u);
  EXPECT_EQ(space.tree(), (std::vector<std::string>{"in/_originals/a.jpg", "in/_originals/b.png",
                                                    "in/out/a.webp", "in/out/b.webp"}));
  // A user's later change makes an output an ordinary file again.
  { std::ofstream(out_a, std::ios::app) << ""; }
  fs::last_write_time(out_a, fs::last_write_time(out_a) + std::chrono::seconds(1));
  EXPECT_FALSE(env.guards.own_writes->is_own_write(out_a));
  EXPECT_TRUE(env.guards.own_writes->is_own_write(out_b));
}

TEST(ProcessingOnce, OutputEqualToTheWatchFolderIsNotProcessedAgain) {
  Workspace space;
  LogRecorder log;
  ProcessEnvironment env;
  env.log = log.sink();
  env.guards = make_processing_guards();
  const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
  const auto task = std::make_shared<const Task>(space.task(true));
  const auto script = std::make_shared<const std::string>(kConvert);
  Notifier notifier(make_notify_sink({}));

  const fs::path original = space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
  EXPECT_TRUE(process_file(task, script, original, *history, notifier, false, env));
  // As run-once would find it, or a watcher report of the write would bring it.
  EXPECT_FALSE(
      process_file(task, script, space.watch / "photo.webp", *history, notifier, false, env));
  EXPECT_EQ(query_history(*history, std::nullopt, 10).size(), 1u);
  EXPECT_EQ(space.tree(), (std::vector<std::string>{"in/_originals/photo.jpg", "in/photo.webp"}));
}

TEST(ProcessingOnce, TwoFilesWithOneStemAtOnceKeepAnUnrelatedFile) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    Workspace space;
    LogRecorder log;
    ProcessEnvironment env;
    env.log = log.sink();
    env.guards = make_processing_guards();
    const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
    const auto task = std::make_shared<const Task>(space.task());
    const auto script = std::make_shared<const std::string>(kConvert);
    space.put("in/photo.webp", "an unrelated file");
    const fs::path jpg = space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));   // 16 x 8
    const fs::path png = space.put("in/photo.png", read_file(fixture("rgb8.png")));  // 3 x 2

    std::latch start(2);
    const auto run = [&](const fs::path& path) {
      Notifier notifier(make_notify_sink({}));
      start.arrive_and_wait();
      EXPECT_TRUE(process_file(task, script, path, *history, notifier, false, env));
    };
    std::thread a(run, jpg);
    std::thread b(run, png);
    a.join();
    b.join();

    EXPECT_EQ(read_file(space.watch / "photo.webp"), "an unrelated file");
    // Which intermediate and output names each file gets depends on who comes first.
    std::vector<std::string> outputs = space.tree();
    std::erase_if(outputs, [](const std::string& f) { return !f.starts_with("out/"); });
    EXPECT_EQ(outputs.size(), 2u);
    std::vector<std::string> rest = space.tree();
    std::erase_if(rest, [](const std::string& f) { return f.starts_with("out/"); });
    EXPECT_EQ(rest, (std::vector<std::string>{"in/_originals/photo.jpg", "in/_originals/photo.png",
                                              "in/photo.webp"}));
    // Each result holds its own picture.
    std::map<std::string, std::string> result_of;
    for (const auto& row : query_history(*history, std::nullopt, 10))
      result_of[row.src] = row.result;
    ASSERT_EQ(result_of.size(), 2u);
    EXPECT_EQ(probe_image(result_of[path_to_text(jpg)]).width, 16u);
    EXPECT_EQ(probe_image(result_of[path_to_text(png)]).width, 3u);
  }
}

TEST(ProcessingOnce, AFileIsNeverProcessedByTwoAttemptsAtOnce) {
  Workspace space;
  LogRecorder log;
  ProcessEnvironment env;
  env.log = log.sink();
  env.guards = make_processing_guards();
  const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
  const auto task = std::make_shared<const Task>(space.task());
  const auto script = std::make_shared<const std::string>(kConvert);
  Notifier notifier(make_notify_sink({}));
  const fs::path file = space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));

  {
    const auto claim = env.guards.in_flight->try_claim(file);  // another attempt holds it
    EXPECT_FALSE(process_file(task, script, file, *history, notifier, false, env));
    EXPECT_TRUE(fs::exists(file));
  }

  // A worker and a run-once pass reaching the same file at the same moment.
  std::atomic<int> processed{0};
  std::latch start(2);
  const auto run = [&] {
    Notifier own(make_notify_sink({}));
    start.arrive_and_wait();
    if (process_file(task, script, file, *history, own, false, env)) ++processed;
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  EXPECT_EQ(processed.load(), 1);
  EXPECT_EQ(query_history(*history, std::nullopt, 10).size(), 1u);
  EXPECT_EQ(space.tree(), (std::vector<std::string>{"in/_originals/photo.jpg", "out/photo.webp"}));
}

// Files that were in the watch folder before it was watched are never taken, not even when the
// event queue overflows and the folders are listed again; everything that arrived, in a new or
// a moved-in sub-folder too, is taken exactly once. The queue is kept to 16 events and the
// watcher is held on its first report while 200 files arrive, so it overflows for certain.
TEST(ProcessingOnce, AfterAQueueOverflowOnlyArrivalsAreTaken) {
  Workspace space;
  Task task = space.task();
  task.recursive = true;
  const auto shared = std::make_shared<const Task>(task);
  const auto script = std::make_shared<const std::string>(script_returning("{ { op = 'save' } }"));
  const std::string picture = read_file(fixture("rgb8.png"));

  const std::vector<fs::path> old_files = {space.put("in/old.png", picture),
                                           space.put("in/sub/old-deep.png", picture)};
  // Moved in while events are lost: its files keep their old times but arrive with it.
  const fs::path batch = space.put("batch/one.png", picture).parent_path();
  space.put("batch/deeper/two.png", picture);
  // Past the times of everything above, so "before the watch" is unambiguous.
  ASSERT_TRUE(clock_passes_ctimes({old_files[0], old_files[1], batch / "one.png"}));

  LogRecorder log;
  ProcessEnvironment env;
  env.log = log.sink();
  env.guards = make_processing_guards();
  const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
  const auto pending = std::make_shared<PendingMap>();
  const auto jobs = std::make_shared<JobQueue>();
  FakeMonoClock clock;
  const TaskFileContext context{pending, shared, script, clock.clock(),
                                own_write_check(env.guards.own_writes)};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  std::string why;
  auto watcher = with_inotify_queue_limit(16, why, [&] {
    return std::make_unique<Watcher>(
        [&](const WatchNotice& notice) {
          if (first.exchange(false)) {
            entered.set_value();
            released.wait();
          }
          on_task_file_event(context, notice);
        },
        WatcherOptions{.log = log.sink()});
  });
  if (!watcher) GTEST_SKIP() << why;
  (*watcher)->watch(space.watch, true);

  std::vector<fs::path> arrivals = {space.put("in/first.png", picture)};
  entered.get_future().wait();
  for (int i = 0; i < 200; ++i)
    arrivals.push_back(
        space.put((i % 4 == 0 ? "in/sub/new-" : "in/new-") + std::to_string(i) + ".png", picture));
  arrivals.push_back(space.put("in/fresh/made.png", picture));
  fs::rename(batch, space.watch / "batch");
  arrivals.push_back(space.watch / "batch/one.png");
  arrivals.push_back(space.watch / "batch/deeper/two.png");
  release.set_value();
  (*watcher)->drain();
  const auto overflowed = [&] {
    for (const std::string& line : log.lines())
      if (line.starts_with("WARN File watch event queue overflowed")) return true;
    return false;
  };
  ASSERT_TRUE(overflowed());

  std::thread worker([&] { worker_loop(jobs, history, silent_notifier(), false, env); });
  const auto settle_round = [&] {
    clock.advance(std::chrono::seconds(3));
    settle_pending_files(*pending, *jobs, clock.clock(), std::chrono::seconds(2));
  };
  EXPECT_TRUE(eventually([&] {
    settle_round();
    return query_history(*history, std::nullopt, 1000).size() >= arrivals.size();
  }));
  // Whatever is still queued in the kernel or pending comes through before the count is final.
  (*watcher)->drain();
  for (int i = 0; i < 3; ++i)
    settle_round();
  jobs->close();
  worker.join();

  std::multiset<std::string> taken;
  for (const HistoryRow& row : query_history(*history, std::nullopt, 1000)) {
    EXPECT_EQ(row.status, "ok") << row.src << ": " << row.error;
    taken.insert(row.src);
  }
  std::multiset<std::string> expected;
  for (const fs::path& file : arrivals)
    expected.insert(path_to_text(file));
  std::vector<std::string> extra, missing;
  std::set_difference(taken.begin(), taken.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), taken.begin(), taken.end(),
                      std::back_inserter(missing));
  EXPECT_EQ(extra, std::vector<std::string>{}) << "taken, but not arrivals, or taken twice";
  EXPECT_EQ(missing, std::vector<std::string>{}) << "arrivals never taken";
  for (const fs::path& file : old_files)
    EXPECT_TRUE(fs::exists(file)) << file;
}

// A script's runs, counted by the name of the file it ran for.
class ScriptRuns {
 public:
  HostServices services() {
    HostServices services;
    services.log = [this](std::string_view, std::string_view text) {
      constexpr std::string_view kPrefix = "script: ran ";
      if (!text.starts_with(kPrefix)) return;
      std::lock_guard lock(mutex_);
      ++runs_[std::string(text.substr(kPrefix.size()))];
    };
    return services;
  }
  int of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = runs_.find(name);
    return it == runs_.end() ? 0 : it->second;
  }
  int total() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [name, count] : runs_)
      n += count;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> runs_;
};

// What the live watch takes, and what a listing after lost events takes, case for case: a file
// that lay there before the watch and was only hard-linked elsewhere by a backup tool (its
// status-change time moves, no event fires), a file processed whose original could not be
// archived ("_originals" is a file here), and a file the script skipped. Each is left in the
// watch folder, so a listing finds every one of them again. The listing comes as asked for, or
// after a real overflow of a 16-event queue, with a flood of new files that must each be taken
// once.
TEST(ProcessingOnce, AfterLostEventsTheSameFilesAreTakenAsLive) {
  enum class Then { nothing, listing, overflow };
  for (const Then then : {Then::nothing, Then::listing, Then::overflow}) {
    SCOPED_TRACE(static_cast<int>(then));
    Workspace space;
    const auto task = std::make_shared<const Task>(space.task());
    const auto script = std::make_shared<const std::string>(
        "function on_file(f)\n"
        "  kestrane.log('ran ' .. f.name)\n"
        "  if f.name:find('^skip') or f.name:find('^flood') then return nil end\n"
        "  return { { op = 'save' } }\n"
        "end\n");
    const std::string picture = read_file(fixture("rgb8.png"));
    space.put("in/_originals", "a file where the folder should be");
    const fs::path old = space.put("in/old.png", picture);
    ASSERT_TRUE(clock_passes_ctimes({old}));

    LogRecorder log;
    ScriptRuns runs;
    ProcessEnvironment env;
    env.log = log.sink();
    env.guards = make_processing_guards();
    env.script_services = runs.services();
    const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
    const auto pending = std::make_shared<PendingMap>();
    const auto jobs = std::make_shared<JobQueue>();
    FakeMonoClock clock;
    const TaskFileContext context{pending, task, script, clock.clock(),
                                  own_write_check(env.guards.own_writes)};
    std::string why;
    LossyWatcher lossy(why,
                       [&](const WatchNotice& notice) { on_task_file_event(context, notice); });
    if (!lossy.ok()) GTEST_SKIP() << why;
    lossy.watcher().watch(space.watch, false, FinalLink::refuse);
    std::thread worker([&] { worker_loop(jobs, history, silent_notifier(), false, env); });
    const auto rows = [&] { return query_history(*history, std::nullopt, 1000); };
    const auto settle_round = [&] {
      clock.advance(std::chrono::seconds(3));
      settle_pending_files(*pending, *jobs, clock.clock(), std::chrono::seconds(2));
    };

    fs::create_hard_link(old, space.root.path() / "snapshot-old.png");
    space.put("in/kept.png", picture);
    space.put("in/skip.png", picture);
    lossy.watcher().drain();
    EXPECT_TRUE(eventually([&] {
      settle_round();
      return runs.total() == 2 && rows().size() == 1;
    }));

    int flood = 0;
    if (then == Then::listing) {
      lossy.watcher().list_changes();
    } else if (then == Then::overflow) {
      lossy.hold_next();
      space.put("in/flood-trigger.png", picture);
      ASSERT_TRUE(lossy.wait_held());
      for (; flood < 4 * LossyWatcher::kQueueEvents; ++flood)
        space.put("in/flood-" + std::to_string(flood) + ".png", picture);
      lossy.release();
    }
    lossy.watcher().drain();
    if (then == Then::overflow) {
      ASSERT_TRUE(lossy.overflowed());
    }
    for (int i = 0; i < 3; ++i)
      settle_round();
    jobs->close();
    worker.join();

    EXPECT_EQ(runs.of("old.png"), 0);
    EXPECT_EQ(runs.of("kept.png"), 1);
    EXPECT_EQ(runs.of("skip.png"), 1);
    for (int i = 0; i < flood; ++i)
      EXPECT_EQ(runs.of("flood-" + std::to_string(i) + ".png"), 1) << i;
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].src, path_to_text(space.watch / "kept.png"));
    EXPECT_TRUE(fs::exists(space.watch / "kept.png"));
  }
}

// A result is the engine's own only where it was written. Moved unchanged into another task's
// watch folder, or back into its own to be made again, it is the user's file there, taken live
// and by a run over the folder alike.
TEST(ProcessingOnce, AResultMovedAwayFromWhereItWasWrittenIsAFileLikeAnyOther) {
  struct Case {
    const char* what;
    bool into_own_watch;
  };
  for (const Case c : {Case{"into another task's watch folder", false},
                       Case{"back into its own watch folder", true}}) {
    SCOPED_TRACE(c.what);
    Workspace space;
    LogRecorder log;
    ProcessEnvironment env;
    env.log = log.sink();
    env.guards = make_processing_guards();
    const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
    Notifier notifier(make_notify_sink({}));
    const auto a = std::make_shared<const Task>(space.task());
    Task other = space.task();
    other.name = "other";
    other.watch = space.root.path() / "other-in";
    other.output = space.root.path() / "other-out";
    fs::create_directories(other.watch);
    const auto b = std::make_shared<const Task>(other);
    const auto save = std::make_shared<const std::string>(script_returning("{ { op = 'save' } }"));

    const fs::path original = space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
    const auto convert = std::make_shared<const std::string>(kConvert);
    ASSERT_TRUE(process_file(a, convert, original, *history, notifier, false, env));
    const fs::path result = space.output / "photo.webp";
    ASSERT_TRUE(fs::exists(result));
    const SharedTask taker = c.into_own_watch ? a : b;
    const fs::path moved = taker->watch / "photo.webp";
    fs::rename(result, moved);

    // Live: the watcher's report of its arrival.
    auto pending = std::make_shared<PendingMap>();
    on_task_file_event(
        TaskFileContext{pending, taker, save, steady_now, own_write_check(env.guards.own_writes)},
        WatchNotice{WatchEvent{WatchEventKind::moved_in, {moved}}});
    EXPECT_TRUE(pending->find(moved));
    // A run over the folder.
    EXPECT_TRUE(process_file(taker, save, moved, *history, notifier, false, env));
    const auto rows = query_history(*history, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].src, path_to_text(moved));
    EXPECT_EQ(rows[0].status, "ok");
  }
}

// A job can wait long in a busy queue. By the time a worker takes it, its path may show another
// file than the one reported (replaced, or its folder swapped): that one was never reported.
TEST(ProcessingOnce, AJobWhosePathShowsAnotherFileByNowIsNotProcessed) {
  Workspace space;
  LogRecorder log;
  ProcessEnvironment env;
  env.log = log.sink();
  env.guards = make_processing_guards();
  const auto history = quiet_history(space.root.path() / "db" / "history.db", log);
  const auto task = std::make_shared<const Task>(space.task());
  const auto script = std::make_shared<const std::string>(script_returning("{ { op = 'save' } }"));
  const std::string picture = read_file(fixture("rgb8.png"));
  const fs::path reported = space.put("in/reported.png", picture);
  const fs::path kept = space.put("in/kept.png", picture);
  struct stat st {};
  ASSERT_EQ(::lstat(reported.c_str(), &st), 0);
  const FileId reported_id = FileId::of(st);
  ASSERT_EQ(::lstat(kept.c_str(), &st), 0);
  const FileId kept_id = FileId::of(st);
  fs::rename(space.put("elsewhere.png", picture), reported);

  const auto jobs = std::make_shared<JobQueue>();
  jobs->push(FileJob{reported, task, script, reported_id});
  jobs->push(FileJob{kept, task, script, kept_id});
  jobs->close();
  worker_loop(jobs, history, silent_notifier(), false, env);
  const auto rows = query_history(*history, std::nullopt, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, path_to_text(kept));
  EXPECT_TRUE(fs::exists(reported));
}

}  // namespace
}  // namespace tw
