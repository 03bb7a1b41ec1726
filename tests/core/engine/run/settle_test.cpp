#include "core/engine/run/settle.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/engine/file_job.hpp"
#include "core/engine/run/watch_handlers.hpp"
#include "core/engine/watch/watch_event.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/temp_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

struct SettleFixture {
  TempDir dir;
  FakeMonoClock clock;
  std::shared_ptr<PendingMap> pending = std::make_shared<PendingMap>();
  JobQueue jobs;
  SharedTask task = shared_task("t");
  SharedScript script = std::make_shared<const std::string>("return nil");

  // What the task watcher's handler does for a report of `path`.
  void report(const fs::path& path) {
    on_task_file_event(TaskFileContext{pending, task, script, clock.clock(), {}},
                       WatchNotice{WatchEvent{WatchEventKind::modified, {path}}});
  }
  std::size_t tick() { return settle_pending_files(*pending, jobs, clock.clock(), 2000ms); }
};

TEST(SettlePendingFiles, QuietFileBecomesOneJobWithItsTaskAndScript) {
  SettleFixture f;
  const fs::path file = f.dir.path() / "a.jpg";
  write_text(file, "abc");
  f.report(file);

  f.clock.advance(1999ms);
  EXPECT_EQ(f.tick(), 0u);
  f.clock.advance(1ms);
  EXPECT_EQ(f.tick(), 1u);
  EXPECT_EQ(f.pending->size(), 0u);
  const auto job = f.jobs.try_pop();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->path, file);
  EXPECT_EQ(job->task, f.task);
  EXPECT_EQ(job->script, f.script);
  EXPECT_EQ(f.tick(), 0u);
  EXPECT_FALSE(f.jobs.try_pop());
}

TEST(SettlePendingFiles, GrowingFileWaitsAFullWindowAfterEachChange) {
  SettleFixture f;
  const fs::path file = f.dir.path() / "big.png";
  write_text(file, "1");
  f.report(file);
  for (int second = 0; second < 5; ++second) {  // reported at every write
    f.clock.advance(1s);
    write_text(file, std::string(second + 2, 'x'));
    f.report(file);
    EXPECT_EQ(f.tick(), 0u);
  }
  // Grows once more without a report: the check finds the new length and waits again.
  f.clock.advance(2s);
  write_text(file, std::string(100, 'x'));
  EXPECT_EQ(f.tick(), 0u);
  ASSERT_TRUE(f.pending->find(file));
  EXPECT_EQ(f.pending->find(file)->size, 100u);
  f.clock.advance(1999ms);
  EXPECT_EQ(f.tick(), 0u);
  f.clock.advance(1ms);
  EXPECT_EQ(f.tick(), 1u);
}

TEST(SettlePendingFiles, VanishedFileIsForgotten) {
  SettleFixture f;
  const fs::path file = f.dir.path() / "gone.jpg";
  write_text(file, "abc");
  f.report(file);
  fs::remove(file);
  f.clock.advance(1s);
  f.tick();
  EXPECT_EQ(f.pending->size(), 1u);  // not looked at before its window is over
  f.clock.advance(1s);
  EXPECT_EQ(f.tick(), 0u);
  EXPECT_EQ(f.pending->size(), 0u);
  EXPECT_FALSE(f.jobs.try_pop());
}

// Reported as a file, then swapped for a link before it settled: whatever the link leads to,
// even a file of the same size, nothing becomes a job.
TEST(SettlePendingFiles, FileSwappedForALinkIsForgotten) {
  struct Case {
    std::string target;  // below the fixture's folder, or absolute
  };
  const Case cases[] = {{"same-size.jpg"}, {"folder"}, {"/dev/zero"}, {"nowhere.jpg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SettleFixture f;
    write_text(f.dir.path() / "same-size.jpg", "abc");
    fs::create_directory(f.dir.path() / "folder");
    const fs::path file = f.dir.path() / "a.jpg";
    write_text(file, "abc");
    f.report(file);
    fs::remove(file);
    fs::create_symlink(f.dir.path() / c.target, file);
    f.clock.advance(2s);
    EXPECT_EQ(f.tick(), 0u);
    EXPECT_EQ(f.pending->size(), 0u);
    EXPECT_FALSE(f.jobs.try_pop());
  }
}

// Reported, then another file came to lie at its path without a report of its own reaching the
// engine (its watch had ended, or the event was lost): the file reported is not there, and the
// other one was never reported. Its own report, when one comes, records it.
TEST(SettlePendingFiles, AnotherFileAtTheReportedPathIsForgotten) {
  struct Case {
    const char* what;
    void (*replace)(const fs::path& dir);  // `dir` holds in/a.jpg, reported
  };
  const Case cases[] = {
      {"replaced by a rename",
       [](const fs::path& dir) {
         write_text(dir / "other.jpg", "abc");
         fs::rename(dir / "other.jpg", dir / "in" / "a.jpg");
       }},
      {"its folder moved away and another put in its place",
       [](const fs::path& dir) {
         fs::rename(dir / "in", dir / "in.old");
         fs::create_directory(dir / "in");
         write_text(dir / "in" / "a.jpg", "abc");
       }},
      {"its folder replaced by a link",
       [](const fs::path& dir) {
         fs::create_directory(dir / "private");
         write_text(dir / "private" / "a.jpg", "abc");
         fs::rename(dir / "in", dir / "in.old");
         fs::create_directory_symlink(dir / "private", dir / "in");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettleFixture f;
    const fs::path file = f.dir.path() / "in" / "a.jpg";
    fs::create_directory(f.dir.path() / "in");
    write_text(file, "abc");
    f.report(file);
    c.replace(f.dir.path());
    f.clock.advance(2s);
    EXPECT_EQ(f.tick(), 0u);
    EXPECT_EQ(f.pending->size(), 0u);
    if (fs::is_symlink(f.dir.path() / "in")) continue;  // a file behind a link is never one
    f.report(file);
    f.clock.advance(2s);
    EXPECT_EQ(f.tick(), 1u);
  }
}

TEST(SettlePendingFiles, SizeUnreadableAtReportWaitsAgainWhenItHasContent) {
  SettleFixture f;
  const fs::path file = f.dir.path() / "late.jpg";
  write_text(file, "content");
  f.pending->record(file, PendingEntry{0, f.task, f.script, f.clock.now()});
  f.clock.advance(2s);
  EXPECT_EQ(f.tick(), 0u);
  f.clock.advance(2s);
  EXPECT_EQ(f.tick(), 1u);
}

TEST(SettlePendingFiles, ClockReadingEarlierThanTheReportLeavesTheEntry) {
  SettleFixture f;
  const fs::path file = f.dir.path() / "a.jpg";
  write_text(file, "abc");
  f.report(file);
  f.clock.advance(-10s);
  EXPECT_EQ(f.tick(), 0u);
  EXPECT_EQ(f.pending->size(), 1u);
}

TEST(SettlePendingFiles, ManyFilesSettleOnOneTickAndAClosedQueueDropsThem) {
  SettleFixture f;
  for (int i = 0; i < 20; ++i) {
    const fs::path file = f.dir.path() / ("f" + std::to_string(i));
    write_text(file, "x");
    f.report(file);
  }
  f.clock.advance(2s);
  EXPECT_EQ(f.tick(), 20u);
  EXPECT_EQ(f.jobs.size(), 20u);

  const fs::path late = f.dir.path() / "late";
  write_text(late, "x");
  f.report(late);
  f.jobs.close();
  f.clock.advance(2s);
  EXPECT_EQ(f.tick(), 0u);
  EXPECT_EQ(f.pending->size(), 0u);
}

TEST(PendingMap, SpellingsOfOnePathShareAnEntry) {
  PendingMap map;
  map.record("/a//b/c", entry_of_size(1));
  map.record("/a/b/c", entry_of_size(2));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.find("/a/b//c")->size, 2u);
}

}  // namespace
}  // namespace tw
