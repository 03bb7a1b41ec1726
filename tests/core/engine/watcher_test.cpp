#include "core/engine/watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "base/error.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/job_queue.hpp"
#include "core/engine/pending_map.hpp"
#include "core/engine/settle.hpp"
#include "core/engine/watch_handlers.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/inotify_queue_limit.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

void touch(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// Writes a marker file into `folder` and waits until the watcher has reported it. Everything
// done before it has been read from the kernel by then, so what was not reported never will.
void sync_with(const ReportedPaths& reported, const fs::path& folder) {
  static int count = 0;
  const fs::path marker = folder / ("marker-" + std::to_string(++count));
  touch(marker);
  ASSERT_TRUE(eventually([&] { return reported.has(marker); })) << marker;
}

TEST(Watcher, RecursiveWatchFollowsNewNestedFolders) {
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);

  // Created as fast as possible: files can land before the watcher has watched their folder.
  fs::create_directories(dir.path() / "a/b/c");
  touch(dir.path() / "a/b/c/deep.jpg");
  touch(dir.path() / "a/top.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "a/b/c/deep.jpg"); }));
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "a/top.jpg"); }));

  // Later files in the new folders come from their own watches.
  touch(dir.path() / "a/b/later.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "a/b/later.jpg"); }));
  EXPECT_EQ(reported.errors(), 0);
}

TEST(Watcher, FolderMovedInIsReportedWithWhatItHolds) {
  TempDir outside;
  TempDir dir;
  fs::create_directories(outside.path() / "batch/nested");
  touch(outside.path() / "batch/one.jpg");
  touch(outside.path() / "batch/nested/two.jpg");

  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);
  fs::rename(outside.path() / "batch", dir.path() / "batch");

  EXPECT_TRUE(eventually([&] { return reported.found(dir.path() / "batch/one.jpg"); }));
  EXPECT_TRUE(eventually([&] { return reported.found(dir.path() / "batch/nested/two.jpg"); }));
  touch(dir.path() / "batch/nested/three.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "batch/nested/three.jpg"); }));
}

TEST(Watcher, FolderRenamedInsideTheTreeKeepsItsWatchUnderTheNewName) {
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);
  fs::create_directories(dir.path() / "old/inner");
  touch(dir.path() / "old/inner/kept.jpg");
  sync_with(reported, dir.path());

  fs::rename(dir.path() / "old", dir.path() / "new");
  touch(dir.path() / "new/inner/fresh.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "new/inner/fresh.jpg"); }));
  sync_with(reported, dir.path());
  EXPECT_FALSE(reported.has(dir.path() / "old/inner/fresh.jpg"));
  // A rename is not an arrival: what the folder held is not reported again.
  EXPECT_FALSE(reported.found(dir.path() / "new/inner/kept.jpg"));
}

TEST(Watcher, FolderMovedOutIsNoLongerWatched) {
  TempDir outside;
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);
  fs::create_directories(dir.path() / "leaving/inner");
  sync_with(reported, dir.path());

  fs::rename(dir.path() / "leaving", outside.path() / "left");
  sync_with(reported, dir.path());
  touch(outside.path() / "left/inner/after.jpg");
  sync_with(reported, dir.path());
  for (const fs::path& p : reported.all()) {
    EXPECT_EQ(p.filename().string().find("after"), std::string::npos) << p;
  }
}

TEST(Watcher, NonRecursiveWatchReportsOnlyItsOwnEntries) {
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), false);
  fs::create_directory(dir.path() / "sub");
  touch(dir.path() / "sub/inner.jpg");
  touch(dir.path() / "here.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "here.jpg"); }));
  sync_with(reported, dir.path());
  EXPECT_TRUE(reported.has(dir.path() / "sub"));
  EXPECT_FALSE(reported.has(dir.path() / "sub/inner.jpg"));
}

TEST(Watcher, ReadingAFileReportsNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "read-me.jpg";
  write_text(file, "content");
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);
  {
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "content");
  }
  sync_with(reported, dir.path());
  EXPECT_FALSE(reported.has(file));
}

TEST(Watcher, FilesPresentAtWatchAreReportedOnlyByARescan) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  touch(dir.path() / "a.jpg");
  touch(dir.path() / "sub/b.jpg");
  for (bool recursive : {true, false}) {
    SCOPED_TRACE(recursive);
    ReportedPaths reported;
    Watcher watcher(reported.handler());
    watcher.watch(dir.path(), recursive);
    sync_with(reported, dir.path());
    EXPECT_FALSE(reported.has(dir.path() / "a.jpg"));

    watcher.rescan();
    EXPECT_TRUE(eventually([&] { return reported.found(dir.path() / "a.jpg"); }));
    EXPECT_TRUE(eventually([&] { return reported.found(dir.path() / "sub"); }));
    sync_with(reported, dir.path());
    EXPECT_EQ(reported.found(dir.path() / "sub/b.jpg"), recursive);
  }
}

TEST(Watcher, LinkedFoldersAreReportedButNotEntered) {
  TempDir dir;
  fs::create_directories(dir.path() / "sub");
  touch(dir.path() / "sub/a.jpg");
  fs::create_directory_symlink(dir.path(), dir.path() / "sub/up");  // a loop
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), true);
  watcher.rescan();
  EXPECT_TRUE(eventually([&] { return reported.found(dir.path() / "sub/up"); }));
  sync_with(reported, dir.path());
  EXPECT_TRUE(reported.found(dir.path() / "sub/a.jpg"));
  EXPECT_FALSE(reported.has(dir.path() / "sub/up/sub"));
}

TEST(Watcher, WatchingAMissingFolderFails) {
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  const fs::path missing = dir.path() / "missing";
  EXPECT_EQ(error_text([&] { watcher.watch(missing, true); }),
            "Failed to watch " + missing.string() + ": No such file or directory (os error 2)");
  // The watcher still works for what it can watch.
  watcher.watch(dir.path(), false);
  sync_with(reported, dir.path());
}

// What a replaced watcher was told before it goes must still be reported: drain() returns
// only after everything queued so far has reached the handler.
TEST(Watcher, DrainReportsEverythingQueuedBeforeItReturns) {
  TempDir dir;
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  watcher.watch(dir.path(), false);
  for (int round = 0; round < 5; ++round) {
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
      files.push_back(dir.path() / ("r" + std::to_string(round) + "-" + std::to_string(i)));
      touch(files.back());
    }
    watcher.drain();
    for (const fs::path& file : files)
      ASSERT_TRUE(reported.has(file)) << file;
  }
}

// The kernel keeps at most max_queued_events events per instance and drops the rest. The
// handler is held on its first event while far more files arrive than the queue can hold,
// so the queue overflows for certain; nothing system-wide is changed. The limit is read and
// the watcher made under the lock of the tests that lower it for a moment.
TEST(Watcher, OverflowLosesNoFile) {
  std::optional<InotifyQueueLimitLock> limit_lock(std::in_place);
  const long limit = read_inotify_queue_limit().value_or(0);
  if (limit <= 0) GTEST_SKIP() << "inotify queue limit unreadable";
  if (limit > 200'000) GTEST_SKIP() << "inotify queue limit too large to fill: " << limit;

  TempDir dir;
  fs::create_directory(dir.path() / "flood");
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  ReportedPaths reported;
  const WatchHandler record = reported.handler();
  LogRecorder log;
  Watcher watcher(
      [&](const WatchNotice& notice) {
        if (first.exchange(false)) {
          entered.set_value();
          released.wait();
        }
        record(notice);
      },
      WatcherOptions{log.sink()});
  limit_lock.reset();
  watcher.watch(dir.path(), true);

  touch(dir.path() / "first.jpg");
  entered.get_future().wait();
  const long files = limit + 16;  // at least one event each
  for (long i = 0; i < files; ++i)
    touch(dir.path() / "flood" / std::to_string(i));
  // A folder made while events are being dropped: only the rescan can find it.
  fs::create_directory(dir.path() / "flood/during");
  touch(dir.path() / "flood/during/inside.jpg");
  release.set_value();

  ASSERT_TRUE(eventually([&] { return reported.has(dir.path() / "flood/during/inside.jpg"); }));
  ASSERT_TRUE(eventually([&] {
    for (long i = 0; i < files; ++i) {
      if (!reported.has(dir.path() / "flood" / std::to_string(i))) return false;
    }
    return true;
  }));
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "WARN File watch event queue overflowed, events were lost; listing the watched "
            "folders again: " +
                dir.path().string());

  // The rescan also watched the folder it found.
  touch(dir.path() / "flood/during/after.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "flood/during/after.jpg"); }));
}

TEST(Watcher, StoppingWaitsForTheHandlerToReturn) {
  TempDir dir;
  std::promise<void> entered;
  std::atomic<bool> first{true};
  std::atomic<bool> finished{false};
  {
    Watcher watcher([&](const WatchNotice&) {
      if (!first.exchange(false)) return;
      entered.set_value();
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    watcher.watch(dir.path(), false);
    touch(dir.path() / "a.jpg");
    entered.get_future().wait();
  }
  EXPECT_TRUE(finished.load());
}

TEST(Watcher, HandlerThatThrowsDoesNotEndTheWatch) {
  TempDir dir;
  ReportedPaths reported;
  const WatchHandler record = reported.handler();
  Watcher watcher([&](const WatchNotice& notice) {
    record(notice);
    throw Error("handler failed");
  });
  watcher.watch(dir.path(), false);
  touch(dir.path() / "a.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "a.jpg"); }));
  touch(dir.path() / "b.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "b.jpg"); }));
}

// A task watcher end to end: what lands in the watch folder, and what the engine itself
// moves and writes there.
TEST(Watcher, TaskWatcherRecordsArrivalsThatSettleIntoJobs) {
  TempDir dir;
  const fs::path& d = dir.path();
  FakeMonoClock clock;
  auto pending = std::make_shared<PendingMap>();
  TaskFileContext context{
      pending, shared_task("t"), std::make_shared<const std::string>("s"), clock.clock(), {}};
  Watcher watcher([context](const WatchNotice& n) { on_task_file_event(context, n); });
  watcher.watch(d, true);

  fs::create_directories(d / "new/deeper");
  write_text(d / "new/deeper/photo.jpg", "jpeg bytes");
  write_text(d / "out.webp.kestrane-tmp", "webp");
  fs::create_directory(d / "_originals");
  ASSERT_TRUE(eventually([&] { return pending->find(d / "new/deeper/photo.jpg").has_value(); }));
  fs::rename(d / "new/deeper/photo.jpg", d / "_originals/photo.jpg");
  fs::rename(d / "out.webp.kestrane-tmp", d / "out.webp");
  ASSERT_TRUE(eventually([&] { return pending->find(d / "out.webp").has_value(); }));

  clock.advance(2s);
  JobQueue jobs;
  EXPECT_EQ(settle_pending_files(*pending, jobs, clock.clock()), 1u);  // the moved one is gone
  EXPECT_EQ(jobs.try_pop()->path, d / "out.webp");
  EXPECT_FALSE(pending->find(d / "_originals/photo.jpg"));
  EXPECT_FALSE(pending->find(d / "out.webp.kestrane-tmp"));
}

}  // namespace
}  // namespace tw
