#include "core/engine/watch/watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/engine/file_job.hpp"
#include "core/engine/run/job_queue.hpp"
#include "core/engine/run/settle.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/watch/pending_map.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/core/engine/inotify_queue_limit.hpp"
#include "tests/core/engine/lossy_watcher.hpp"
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
      WatcherOptions{.log = log.sink()});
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

// A watch folder that is moved, deleted or replaced ends its watch at once: nothing that happens
// in its new place, or in whatever lies at its path now, is reported under its name, and the
// handler hears that the watch has ended. Another folder of the same watcher goes on.
TEST(Watcher, AWatchFolderMovedDeletedOrReplacedEndsItsWatch) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& folder, const fs::path& aside, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"moved away, made again",
       [](const fs::path& folder, const fs::path& aside, const fs::path&) {
         fs::rename(folder, aside);
         fs::create_directory(folder);
       }},
      {"deleted, made again",
       [](const fs::path& folder, const fs::path&, const fs::path&) {
         fs::remove_all(folder);
         fs::create_directory(folder);
       }},
      {"replaced by a link",
       [](const fs::path& folder, const fs::path& aside, const fs::path& elsewhere) {
         fs::rename(folder, aside);
         fs::create_directory_symlink(elsewhere, folder);
       }},
  };
  for (const bool recursive : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (recursive ? ", recursive" : ""));
      TempDir dir;
      const fs::path folder = dir.path() / "w";
      const fs::path aside = dir.path() / "w.old";
      const fs::path elsewhere = dir.path() / "private";
      const fs::path beacon = dir.path() / "beacon";
      fs::create_directories(folder / "sub");
      fs::create_directories(elsewhere / "sub");
      fs::create_directories(beacon);
      ReportedPaths reported;
      Watcher watcher(reported.handler());
      watcher.watch(folder, recursive, FinalLink::refuse);
      watcher.watch(beacon, false);

      c.change(folder, aside, elsewhere);
      for (const fs::path& place :
           {aside, aside / "sub", folder, folder / "sub", elsewhere, elsewhere / "sub"}) {
        if (fs::is_directory(place)) touch(place / "late.jpg");
      }
      sync_with(reported, beacon);
      EXPECT_TRUE(reported.ended(folder));
      for (const fs::path& path : reported.all())
        EXPECT_NE(path.filename(), "late.jpg") << path;
    }
  }
}

// Renamed away and back before the watcher read of it: the folder is where it was, and its watch
// goes on.
TEST(Watcher, AWatchFolderRenamedAwayAndBackKeepsItsWatch) {
  TempDir dir;
  const fs::path folder = dir.path() / "w";
  fs::create_directories(folder);
  std::string why;
  LossyWatcher held(why);
  if (!held.ok()) GTEST_SKIP() << why;
  held.watcher().watch(folder, true, FinalLink::refuse);
  held.hold_next();
  touch(folder / "trigger");
  ASSERT_TRUE(held.wait_held());
  fs::rename(folder, dir.path() / "w.old");
  fs::rename(dir.path() / "w.old", folder);
  held.release();
  touch(folder / "later.jpg");
  EXPECT_TRUE(eventually(
      [&] { return held.reported.has(folder / "later.jpg") || held.reported.ended(folder); }));
  EXPECT_FALSE(held.reported.ended(folder));
  EXPECT_TRUE(held.reported.has(folder / "later.jpg"));
}

// A folder given as a link is watched only when the caller follows links.
TEST(Watcher, AWatchFolderThatIsALinkIsWatchedOnlyWhenLinksAreFollowed) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  ReportedPaths reported;
  Watcher watcher(reported.handler());
  EXPECT_EQ(
      error_text([&] { watcher.watch(dir.path() / "link", false, FinalLink::refuse); }),
      "Failed to watch " + (dir.path() / "link").string() + ": Not a directory (os error 20)");
  watcher.watch(dir.path() / "link", false, FinalLink::follow);
  touch(dir.path() / "real" / "a.jpg");
  EXPECT_TRUE(eventually([&] { return reported.has(dir.path() / "link" / "a.jpg"); }));
}

// What a folder held, and how each entry changed while every event about it was lost: a
// listing reports exactly what the lost events would have reported.
TEST(Watcher, AfterLostEventsOnlyWhatChangedSinceLastSeenIsReported) {
  TempDir dir;
  const fs::path d = dir.path() / "w";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(d);
  fs::create_directories(outside);
  struct Case {
    const char* name;
    void (*change)(const fs::path& file, const fs::path& outside);
    bool reported;
  };
  const Case cases[] = {
      {"untouched.jpg", [](const fs::path&, const fs::path&) {}, false},
      // A backup tool's hard link: its status-change time moves, and no event fires.
      {"linked.jpg",
       [](const fs::path& file, const fs::path& outside) {
         fs::create_hard_link(file, outside / "snapshot.jpg");
       },
       false},
      {"appended.jpg",
       [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::app) << "more"; },
       true},
      {"chmodded.jpg", [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0600); },
       true},
      {"touched.jpg",
       [](const fs::path& file, const fs::path&) {
         fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
       },
       true},
      {"replaced.jpg",
       [](const fs::path& file, const fs::path& outside) {
         write_text(outside / "other.jpg", "other");
         fs::rename(outside / "other.jpg", file);
       },
       true},
  };
  std::vector<fs::path> before;
  for (const Case& c : cases) {
    write_text(d / c.name, "picture");
    before.push_back(d / c.name);
  }
  write_text(d / "renamed-from.jpg", "picture");
  before.push_back(d / "renamed-from.jpg");
  ASSERT_TRUE(clock_passes_ctimes(before));

  std::string why;
  LossyWatcher lossy(why);
  if (!lossy.ok()) GTEST_SKIP() << why;
  lossy.watcher().watch(d, false, FinalLink::refuse);
  // Seen by the live watch and left as it was.
  write_text(d / "seen-live.jpg", "picture");
  lossy.watcher().drain();
  ASSERT_TRUE(lossy.reported.has(d / "seen-live.jpg"));
  lossy.reported.clear();

  lossy.hold_next();
  touch(d / "trigger");
  ASSERT_TRUE(lossy.wait_held());
  for (int i = 0; i < 4 * LossyWatcher::kQueueEvents; ++i)
    touch(d / ("flood-" + std::to_string(i)));
  for (const Case& c : cases)
    c.change(d / c.name, outside);
  fs::rename(d / "renamed-from.jpg", d / "renamed-to.jpg");
  write_text(d / "new.jpg", "picture");
  lossy.release();
  lossy.watcher().drain();
  ASSERT_TRUE(lossy.overflowed());

  for (const Case& c : cases)
    EXPECT_EQ(lossy.reported.has(d / c.name), c.reported) << c.name;
  EXPECT_TRUE(lossy.reported.has(d / "renamed-to.jpg"));
  EXPECT_TRUE(lossy.reported.has(d / "new.jpg"));
  EXPECT_FALSE(lossy.reported.has(d / "seen-live.jpg"));
  EXPECT_TRUE(lossy.reported.has(d / "flood-0"));
}

// Folders of a recursive watch that change while their events are lost: one that left the tree
// or was replaced is no longer watched, one renamed inside it is watched under its new name, and
// a watch folder moved away ends its watch.
TEST(Watcher, FoldersThatChangedWhileEventsWereLostAreWatchedWhereTheyAre) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& w, const fs::path& outside);
    const char* late;             // where a file is written afterwards, below the test's folder
    const char* expect_reported;  // below the test's folder; nullptr: nothing of it
    bool ends = false;
  };
  const Case cases[] = {
      {"sub-folder moved out",
       [](const fs::path& w, const fs::path& outside) { fs::rename(w / "a", outside / "a"); },
       "outside/a/late.jpg", nullptr},
      {"sub-folder renamed inside",
       [](const fs::path& w, const fs::path&) { fs::rename(w / "a", w / "b"); }, "w/b/late.jpg",
       "w/b/late.jpg"},
      {"sub-folder replaced by a link",
       [](const fs::path& w, const fs::path& outside) {
         fs::rename(w / "a", outside / "a");
         fs::create_directory_symlink(outside / "a", w / "a");
       },
       "outside/a/late.jpg", nullptr},
      {"watch folder moved away",
       [](const fs::path& w, const fs::path& outside) {
         fs::rename(w, outside / "w.old");
         fs::create_directory(w);
         write_text(w / "same.jpg", "was never watched here");
       },
       "outside/w.old/late.jpg", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path w = dir.path() / "w";
    const fs::path outside = dir.path() / "outside";
    const fs::path beacon = dir.path() / "beacon";
    fs::create_directories(w / "a");
    fs::create_directories(outside);
    fs::create_directories(beacon);
    std::string why;
    LossyWatcher lossy(why);
    if (!lossy.ok()) GTEST_SKIP() << why;
    lossy.watcher().watch(w, true, FinalLink::refuse);
    lossy.watcher().watch(beacon, false);

    lossy.hold_next();
    touch(w / "trigger");
    ASSERT_TRUE(lossy.wait_held());
    for (int i = 0; i < 4 * LossyWatcher::kQueueEvents; ++i)
      touch(w / ("flood-" + std::to_string(i)));
    c.change(w, outside);
    lossy.release();
    lossy.watcher().drain();
    ASSERT_TRUE(lossy.overflowed());

    touch(dir.path() / c.late);
    sync_with(lossy.reported, beacon);
    const std::string late_name = fs::path(c.late).filename();
    for (const fs::path& path : lossy.reported.all()) {
      if (path.filename() != late_name) continue;
      EXPECT_TRUE(c.expect_reported && path == dir.path() / c.expect_reported) << path;
    }
    if (c.expect_reported) {
      EXPECT_TRUE(lossy.reported.has(dir.path() / c.expect_reported));
    }
    EXPECT_EQ(lossy.reported.ended(w), c.ends);
    EXPECT_FALSE(lossy.reported.has(w / "same.jpg"));
  }
}

// An entry whose status-change time is not older than its folder's watch may have arrived while
// the watch was being set up: a listing after lost events counts it as unseen. The moment of the
// watch is pinned to the middle file's own time.
TEST(Watcher, AnEntryAsOldAsItsWatchCountsAsUnseen) {
  TempDir dir;
  const fs::path d = dir.path();
  struct Case {
    const char* name;
    bool reported;
  };
  const Case cases[] = {{"older.jpg", false}, {"as-old.jpg", true}, {"newer.jpg", true}};
  for (const Case& c : cases) {
    write_text(d / c.name, "picture");
    ASSERT_TRUE(clock_passes_ctimes({d / c.name}));
  }
  const timespec moment = ctime_of(d / "as-old.jpg");
  ReportedPaths reported;
  Watcher watcher(reported.handler(), WatcherOptions{.moment = [moment] { return moment; }});
  watcher.watch(d, false);
  watcher.list_changes();
  watcher.drain();
  for (const Case& c : cases)
    EXPECT_EQ(reported.found(d / c.name), c.reported) << c.name;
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

namespace tw {
namespace {

// Lands `text` at `path` whole, as a copy finished elsewhere and moved in.
void arrive(const fs::path& path, std::string_view text) {
  const fs::path staged = path.parent_path().parent_path() / (path.filename().string() + ".part");
  write_text(staged, text);
  fs::rename(staged, path);
}

WatcherOptions quick_looks(NetworkCheck is_network = {}) {
  return WatcherOptions{
      .list_every = 20ms, .look_every = 20ms, .is_network = std::move(is_network)};
}

// A folder that counts as on a network file system is listed at an interval without being asked:
// what may have arrived while its watch was set up is found, what lay there before is not. The
// moment of the watch is pinned to the middle file's own time.
TEST(Watcher, AFolderCountedAsOnANetworkIsListedAtAnInterval) {
  TempDir dir;
  const fs::path d = dir.path();
  for (const char* name : {"older.jpg", "as-old.jpg", "newer.jpg"}) {
    write_text(d / name, "picture");
    ASSERT_TRUE(clock_passes_ctimes({d / name}));
  }
  const timespec moment = ctime_of(d / "as-old.jpg");
  ReportedPaths reported;
  WatcherOptions options = quick_looks([](const fs::path&) { return true; });
  options.moment = [moment] { return moment; };
  Watcher watcher(reported.handler(), options);
  ASSERT_TRUE(watcher.watch_task_folder(find_watch_folder(d), false));
  ASSERT_TRUE(eventually([&] { return reported.found(d / "newer.jpg"); }));
  EXPECT_TRUE(eventually([&] { return reported.found(d / "as-old.jpg"); }));
  watcher.drain();
  EXPECT_FALSE(reported.has(d / "older.jpg"));
}

// A share that another machine writes, seen through FUSE: nothing it writes raises an event here,
// and the listings find it, in sub-folders too, each file once while it stays as it was. What lay
// there before the watch is left alone.
TEST(Watcher, WhatAnotherMachineWritesIntoAShareIsFoundByListing) {
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path mnt = dir.path() / "mnt";
  fs::create_directories(src);
  fs::create_directories(mnt);
  write_text(src / "before.jpg", "picture");
  ASSERT_TRUE(clock_passes_ctimes({src / "before.jpg"}));
  std::string why;
  const auto mounted = BindfsMount::mount(src, mnt, why);
  if (!mounted) GTEST_SKIP() << why;

  ReportedPaths reported;
  Watcher watcher(reported.handler(), quick_looks());
  ASSERT_TRUE(watcher.watch_task_folder(find_watch_folder(mnt), true));
  arrive(src / "a.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return reported.found(mnt / "a.jpg"); }));
  fs::create_directories(src / "sub" / "deeper");
  arrive(src / "sub" / "deeper" / "b.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return reported.found(mnt / "sub" / "deeper" / "b.jpg"); }));
  // Grown by the other machine: reported again, as a live watch would.
  std::ofstream(src / "a.jpg", std::ios::app) << "more";
  ASSERT_TRUE(eventually([&] { return reported.count(mnt / "a.jpg") == 2; }));
  arrive(src / "c.jpg", "picture");
  ASSERT_TRUE(eventually([&] { return reported.found(mnt / "c.jpg"); }));
  watcher.drain();
  EXPECT_EQ(reported.count(mnt / "a.jpg"), 2);
  EXPECT_EQ(reported.count(mnt / "sub" / "deeper" / "b.jpg"), 1);
  EXPECT_FALSE(reported.has(mnt / "before.jpg"));
}

// A watch folder that is not there yet is watched once it appears, without being asked again:
// what arrived in it since the watch was asked for is reported, what lay in it before is not,
// and then the watch goes on as any other.
TEST(Watcher, AWatchFolderNotThereYetIsWatchedOnceItAppears) {
  TempDir dir;
  const fs::path d = dir.path();
  const fs::path staging = d / "staging";
  const fs::path in = d / "in";
  fs::create_directories(staging);
  write_text(staging / "old.jpg", "picture");
  ASSERT_TRUE(clock_passes_ctimes({staging / "old.jpg"}));
  ReportedPaths reported;
  Watcher watcher(reported.handler(), quick_looks());
  const WatchFolder awaited = find_watch_folder(in);
  ASSERT_EQ(awaited.state, WatchFolder::State::missing);
  EXPECT_FALSE(watcher.watch_task_folder(awaited, false));
  write_text(staging / "new.jpg", "picture");
  fs::rename(staging, in);

  ASSERT_TRUE(eventually([&] { return reported.started(in); }));
  EXPECT_TRUE(reported.found(in / "new.jpg"));
  EXPECT_FALSE(reported.has(in / "old.jpg"));
  sync_with(reported, in);
  EXPECT_FALSE(reported.has(in / "old.jpg"));
}

// A watch folder reached through the user's own link is watched until the link leads elsewhere;
// then its watch ends, and nothing more is reported from the folder it led to.
TEST(Watcher, AWatchThroughALinkEndsWhenTheLinkLeadsElsewhere) {
  TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "a");
  fs::create_directories(d / "b");
  fs::create_directory_symlink(d / "a", d / "pics");
  ReportedPaths reported;
  Watcher watcher(reported.handler(), quick_looks());
  ASSERT_TRUE(watcher.watch_task_folder(find_watch_folder(d / "pics"), false));
  sync_with(reported, d / "a");

  fs::create_directory_symlink(d / "b", d / "next");
  fs::rename(d / "next", d / "pics");
  ASSERT_TRUE(eventually([&] { return reported.ended(d / "a"); }));
  touch(d / "a" / "after.jpg");
  touch(d / "b" / "after.jpg");
  watcher.drain();
  EXPECT_FALSE(reported.has(d / "a" / "after.jpg"));
  EXPECT_FALSE(reported.has(d / "b" / "after.jpg"));
}

}  // namespace
}  // namespace tw
