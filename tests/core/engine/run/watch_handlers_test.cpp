#include "core/engine/run/watch_handlers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/store/task.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

WatchNotice event(std::vector<fs::path> paths) {
  return WatchEvent{WatchEventKind::created, std::move(paths)};
}

TEST(OnTaskFileEvent, RecordsOnlyArrivingRegularFiles) {
  TempDir dir;
  const fs::path& d = dir.path();
  fs::create_directories(d / "_originals/deep/er");
  fs::create_directories(d / "_Originals");
  fs::create_directories(d / "_kestrane_failed");
  fs::create_directories(d / "sub");
  write_text(d / "photo.jpg", "12345");
  write_text(d / "photo.jpg.kestrane-tmp", "x");
  write_text(d / "photo.jpg.KESTRANE-TMP", "x");
  write_text(d / ".kestrane-tmp", "x");
  write_text(d / "_originals/deep/er/old.jpg", "x");
  write_text(d / "_Originals/kept.jpg", "x");
  write_text(d / "_kestrane_failed/bad.jpg", "x");
  write_text(d / std::string("odd\xff.kestrane-tmp"), "x");
  fs::create_symlink(d / "photo.jpg", d / "link.jpg");
  fs::create_symlink(d / "sub", d / "link-dir");
  fs::create_symlink(d / "missing", d / "dangling");
  write_text(d / "mine.webp", "x");

  struct Case {
    fs::path path;
    bool recorded;
  };
  const Case cases[] = {
      {d / "photo.jpg", true},
      {d / "photo.jpg.kestrane-tmp", false},
      {d / "photo.jpg.KESTRANE-TMP", true},  // the suffix is case-sensitive
      {d / ".kestrane-tmp", false},
      {d / "_originals/deep/er/old.jpg", false},
      {d / "_Originals/kept.jpg", true},  // reserved names are case-sensitive here
      {d / "_kestrane_failed/bad.jpg", false},
      {d / std::string("odd\xff.kestrane-tmp"), true},  // a name that is not UTF-8 passes
      {d / "link.jpg", false},                          // a link is no input
      {d / "link-dir", false},
      {d / "dangling", false},
      {d / "sub", false},
      {d / "never-there.jpg", false},
      {d / "mine.webp", false},  // the engine's own write
  };

  FakeMonoClock clock;
  TaskFileContext context{std::make_shared<PendingMap>(), shared_task("t"),
                          std::make_shared<const std::string>("s"), clock.clock(),
                          [&](const fs::path& p) { return p == d / "mine.webp"; }};
  std::vector<fs::path> all;
  for (const Case& c : cases)
    all.push_back(c.path);
  on_task_file_event(context, event(all));

  for (const Case& c : cases) {
    EXPECT_EQ(context.pending->find(c.path).has_value(), c.recorded) << c.path;
  }
  const auto photo = context.pending->find(d / "photo.jpg");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->size, 5u);
  EXPECT_EQ(photo->task, context.task);
  EXPECT_EQ(photo->script, context.script);
  EXPECT_EQ(photo->last_seen, clock.now());
}

TEST(OnTaskFileEvent, ReportAgainRestartsTheWaitAndKeepsTheNewTask) {
  TempDir dir;
  const fs::path file = dir.path() / "a.jpg";
  write_text(file, "1");
  FakeMonoClock clock;
  auto pending = std::make_shared<PendingMap>();
  TaskFileContext first{
      pending, shared_task("old"), std::make_shared<const std::string>("s1"), clock.clock(), {}};
  on_task_file_event(first, event({file}));
  clock.advance(std::chrono::seconds(1));
  write_text(file, "1234");
  TaskFileContext second = first;
  second.task = shared_task("new");
  on_task_file_event(second, event({file}));

  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->find(file)->size, 4u);
  EXPECT_EQ(pending->find(file)->task->name, "new");
  EXPECT_EQ(pending->find(file)->last_seen, clock.now());
}

TEST(OnTaskFileEvent, IgnoresErrors) {
  auto pending = std::make_shared<PendingMap>();
  on_task_file_event(TaskFileContext{pending, nullptr, nullptr, steady_now, {}},
                     WatchNotice{Error("watch failed")});
  EXPECT_EQ(pending->size(), 0u);
}

// The watch folder went away: its watch is over, so the engine builds its watches again. What
// the task's watch recorded below it is forgotten: those files lie elsewhere now, and a report
// read late may have looked at whatever took the folder's place. Another load of the task (a
// watcher built by a reload) keeps its own.
TEST(OnTaskFileEvent, AnEndedWatchForgetsWhatItRecordedAndAsksForAReload) {
  TempDir dir;
  const fs::path watch = dir.path() / "in";
  auto pending = std::make_shared<PendingMap>();
  Inbox inbox;
  const SharedTask task = shared_task("t");
  const SharedTask reloaded = shared_task("t");
  const auto entry_for = [](const SharedTask& t) {
    PendingEntry entry;
    entry.task = t;
    return entry;
  };
  pending->record(watch / "a.jpg", entry_for(task));
  pending->record(watch / "sub" / "b.jpg", entry_for(task));
  pending->record(watch / "c.jpg", entry_for(reloaded));
  pending->record(dir.path() / "in2" / "d.jpg", entry_for(task));
  TaskFileContext context{pending, task, nullptr, steady_now, {}};
  context.inbox = &inbox;
  on_task_file_event(context, WatchNotice{WatchEvent{WatchEventKind::ended, {watch}}});
  EXPECT_EQ(inbox.reloads_waiting(), 1);
  EXPECT_FALSE(pending->find(watch / "a.jpg"));
  EXPECT_FALSE(pending->find(watch / "sub" / "b.jpg"));
  EXPECT_TRUE(pending->find(watch / "c.jpg"));
  EXPECT_TRUE(pending->find(dir.path() / "in2" / "d.jpg"));
}

// A file that leaves while it waits (moved away or deleted) is forgotten at once, also while the
// settle step is held back by a pause; one that only looks gone to another report, or that
// another load of the task recorded, stays.
TEST(OnTaskFileEvent, AFileThatLeavesWaitsNoMore) {
  TempDir dir;
  const fs::path& d = dir.path();
  const SharedTask task = shared_task("t");
  const SharedTask reloaded = shared_task("t");
  struct Case {
    const char* name;
    WatchEventKind kind;
    bool still_there;
    bool recorded_by_another_load;
    bool kept;
  };
  const Case cases[] = {
      {"moved.jpg", WatchEventKind::moved_out, false, false, false},
      {"deleted.jpg", WatchEventKind::removed, false, false, false},
      {"replaced.jpg", WatchEventKind::moved_out, true, false, true},
      {"reloaded.jpg", WatchEventKind::removed, false, true, true},
      {"vanished.jpg", WatchEventKind::created, false, false, true},
      {"changed.jpg", WatchEventKind::attributes, false, false, true},
  };
  auto pending = std::make_shared<PendingMap>();
  TaskFileContext context{pending, task, nullptr, steady_now, {}};
  for (const Case& c : cases) {
    PendingEntry entry;
    entry.task = c.recorded_by_another_load ? reloaded : task;
    pending->record(d / c.name, entry);
    if (c.still_there) write_text(d / c.name, "another file");
    on_task_file_event(context, WatchNotice{WatchEvent{c.kind, {d / c.name}}});
    EXPECT_EQ(pending->find(d / c.name).has_value(), c.kept) << c.name;
  }
  // What is found at a path that was left is that new file, recorded as it is now.
  EXPECT_EQ(pending->find(d / "replaced.jpg")->task, task);
  EXPECT_EQ(pending->find(d / "replaced.jpg")->size, 12u);
}

// A report read late, after a folder on its way (or the watch folder itself) was swapped for a
// link: the path now leads elsewhere, and what lies there is no file of the watch folder's.
TEST(OnTaskFileEvent, APathThroughALinkBelowTheWatchFolderRecordsNothing) {
  TempDir dir;
  const fs::path watch = dir.path() / "in";
  const fs::path elsewhere = dir.path() / "private";
  fs::create_directories(watch / "real");
  fs::create_directories(elsewhere);
  write_text(watch / "real" / "x.jpg", "x");
  write_text(elsewhere / "x.jpg", "x");
  fs::create_directory_symlink(elsewhere, watch / "sub");
  fs::create_directory_symlink(elsewhere, dir.path() / "linked-in");
  struct Case {
    fs::path watch, path;
    bool recorded;
  };
  const Case cases[] = {
      {watch, watch / "real" / "x.jpg", true},
      {watch, watch / "sub" / "x.jpg", false},
      {dir.path() / "linked-in", dir.path() / "linked-in" / "x.jpg", false},
  };
  for (const Case& c : cases) {
    Task task;
    task.name = "t";
    task.watch = c.watch;
    auto pending = std::make_shared<PendingMap>();
    on_task_file_event(
        TaskFileContext{pending, std::make_shared<const Task>(task), nullptr, steady_now, {}},
        event({c.path}));
    EXPECT_EQ(pending->find(c.path).has_value(), c.recorded) << c.path;
  }
}

TEST(OnTasksDirEvent, AsksForOneReloadForTaskSettingsChanges) {
  const fs::path tasks = "/data/tasks";
  struct Case {
    std::vector<fs::path> paths;
    bool reload;
  };
  const Case cases[] = {
      {{"/data/tasks"}, true},
      {{"/data/tasks/a/script.lua"}, true},
      {{"/data/tasks/a/task.toml"}, true},
      {{"/data/tasks/a/TASK.TOML"}, true},
      {{"/data/tasks/a/x.Lua"}, true},
      {{"/data/tasks/a/notes.txt"}, false},
      {{"/data/tasks/a/AI_PROMPT.md"}, false},
      {{"/data/tasks/a"}, false},  // a new task folder alone
      {{"/data/tasks/a/.lua"}, false},
      {{"/data/tasks/a/lua"}, false},
      {{"/data/other.toml"}, false},
      {{"/data/tasks-old/a/task.toml"}, false},
      {{"/data/tasks/a/notes.txt", "/data/tasks/b/task.toml", "/data/tasks"}, true},
  };
  for (const Case& c : cases) {
    Inbox inbox;
    on_tasks_dir_event(inbox, tasks, event(c.paths));
    EXPECT_EQ(inbox.reloads_waiting(), c.reload ? 1 : 0) << c.paths.front();
  }
  Inbox inbox;
  on_tasks_dir_event(inbox, tasks, WatchNotice{Error("x")});
  EXPECT_EQ(inbox.reloads_waiting(), 0);
  // The folder watched (the tasks folder, or its parent while it is missing) went away.
  on_tasks_dir_event(inbox, tasks, WatchNotice{WatchEvent{WatchEventKind::ended, {"/data"}}});
  EXPECT_EQ(inbox.reloads_waiting(), 1);
}

TEST(OnConfigDirEvent, AsksForOneReloadPerEventNamingTheFile) {
  const fs::path config = "/home/u/.local/share/kestrane/kestrane.toml";
  Inbox inbox;
  on_config_dir_event(inbox, config, event({config.parent_path() / "other.toml"}));
  EXPECT_EQ(inbox.reloads_waiting(), 0);
  on_config_dir_event(inbox, config,
                      event({config, config, "/home/u/.local//share/kestrane/kestrane.toml"}));
  EXPECT_EQ(inbox.reloads_waiting(), 1);
  // A full channel drops further requests without waiting.
  for (int i = 0; i < 10; ++i)
    on_config_dir_event(inbox, config, event({config}));
  EXPECT_EQ(inbox.reloads_waiting(), Inbox::kReloadCapacity);
}

}  // namespace
}  // namespace tw
