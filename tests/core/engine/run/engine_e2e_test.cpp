// The engine with its real workers: files go through scripts, plans, the history and the
// notifications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/engine_timings.hpp"
#include "core/engine/run/run_engine.hpp"
#include "tests/core/engine/engine_harness.hpp"
#include "tests/core/engine/engine_test_support.hpp"
#include "tests/fixtures_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tw {
namespace {

class NotificationLog {
 public:
  std::shared_ptr<NotifySink> sink() {
    return make_notify_sink([this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex_);
      titles_.push_back(title);
    });
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> titles_;
};

TEST(EngineEndToEnd, DroppedImageIsConvertedRecordedAndNotified) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  const fs::path out = engine.data() / "out";
  engine.add_task("photos", watch, out, kToWebp);
  NotificationLog notes;
  EngineOptions options = engine.options();
  options.process_job = nullptr;  // the real workers
  engine.start(std::move(options), notes.sink());

  write_file(watch / "grey8.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 1; }));
  const HistoryRow row = history_rows(engine.data()).front();
  EXPECT_EQ(row.status, "ok") << row.error;
  EXPECT_EQ(row.task, "photos");
  EXPECT_EQ(row.src, (watch / "grey8.png").string());
  EXPECT_EQ(row.result, (out / "grey8.webp").string());
  EXPECT_TRUE(fs::exists(out / "grey8.webp"));
  EXPECT_TRUE(fs::exists(watch / "_originals/grey8.png"));
  EXPECT_TRUE(eventually([&] { return notes.titles().size() == 1; }));
  EXPECT_EQ(notes.titles().front(), "Tidewell processing done");
  engine.stop();
}

// What the engine tells of its work, kept for the test to read.
class WorkLog {
 public:
  WorkReport report() {
    return WorkReport{
        .waiting =
            [this](const TaskFileCounts& waiting) {
              std::lock_guard lock(mutex_);
              waiting_.push_back(waiting);
            },
        .working =
            [this](const std::string& task, bool in_work) {
              std::lock_guard lock(mutex_);
              int& now = in_work_[task];
              now += in_work ? 1 : -1;
              if (now < 0) negative_ = true;
              peak_[task] = std::max(peak_[task], now);
            },
        .row =
            [this](const HistoryRow& row) {
              std::lock_guard lock(mutex_);
              rows_.push_back(row);
            },
    };
  }
  std::optional<TaskFileCounts> last_waiting() const {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    return waiting_.back();
  }
  std::size_t waiting_reports() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  std::vector<HistoryRow> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  std::map<std::string, int> in_work() const {
    std::lock_guard lock(mutex_);
    return in_work_;
  }
  std::map<std::string, int> peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  bool went_negative() const {
    std::lock_guard lock(mutex_);
    return negative_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TaskFileCounts> waiting_;
  std::map<std::string, int> in_work_, peak_;
  bool negative_ = false;
  std::vector<HistoryRow> rows_;
};

// A paused engine holds what arrives as waiting; once resumed each file goes into work, comes out
// and is told as the row a query of the history reads.
TEST(EngineEndToEnd, TellsTheFilesWaitingAndInWorkAndEachRow) {
  // Before the engine, which reports to it until it has stopped.
  WorkLog work;
  EngineHarness engine;
  const fs::path a_in = engine.data() / "a-in", b_in = engine.data() / "b-in";
  engine.add_task("a", a_in, engine.data() / "a-out", kToWebp);
  engine.add_task("b", b_in, engine.data() / "b-out", kToWebp);
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  options.report = work.report();
  engine.control().paused = true;
  engine.start(std::move(options));

  for (const char* name : {"1.png", "2.png", "3.png"})
    write_file(a_in / name, fixture_bytes("grey8.png"));
  write_file(b_in / "broken.png", "not a picture");
  ASSERT_TRUE(eventually([&] {
    return work.last_waiting() == TaskFileCounts{{"a", 3}, {"b", 1}};
  }));
  // Nothing changes while paused, so nothing more is told.
  const std::size_t told = work.waiting_reports();
  const std::uint64_t ticks = engine.control().ticks.load();
  ASSERT_TRUE(eventually([&] { return engine.control().ticks.load() > ticks + 5; }));
  EXPECT_EQ(work.waiting_reports(), told);
  EXPECT_TRUE(work.rows().empty());

  engine.control().paused = false;
  ASSERT_TRUE(eventually([&] { return work.rows().size() == 4; }));
  ASSERT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{}; }));
  ASSERT_TRUE(eventually([&] {
    return work.in_work() == std::map<std::string, int>{{"a", 0}, {"b", 0}};
  }));
  EXPECT_FALSE(work.went_negative());
  EXPECT_GE(work.peak()["a"], 1);
  EXPECT_GE(work.peak()["b"], 1);

  std::vector<HistoryRow> stored = history_rows(engine.data());
  std::reverse(stored.begin(), stored.end());
  std::vector<HistoryRow> told_rows = work.rows();
  // Two workers write in whichever order they finish; ids give the order of the table.
  std::sort(told_rows.begin(), told_rows.end(),
            [](const HistoryRow& x, const HistoryRow& y) { return x.id < y.id; });
  EXPECT_EQ(told_rows, stored);
  std::map<std::string, std::string> status;
  for (const HistoryRow& row : told_rows)
    status[fs::path(row.src).filename().string()] = row.status;
  EXPECT_EQ(status,
            (std::map<std::string, std::string>{
                {"1.png", "ok"}, {"2.png", "ok"}, {"3.png", "ok"}, {"broken.png", "fail"}}));
  engine.stop();
}

// Settled files queued behind a busy worker still wait; the one the worker holds does not.
TEST(EngineEndToEnd, FilesQueuedForABusyWorkerStillWait) {
  WorkLog work;
  std::atomic<int> taken{0};
  // The one worker holds its first file until released: released however the test ends, before
  // the engine goes, which waits for its workers.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      changed.notify_all();
    }
    void pass() {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return open; });
    }
  } gate;
  EngineHarness engine;
  const struct ReleaseFirst {
    Gate& gate;
    ~ReleaseFirst() { gate.release(); }
  } release_first{gate};
  const fs::path in = engine.data() / "in";
  engine.add_task("a", in, engine.data() / "out", kToWebp);
  write_text(engine.config(), "[general]\nworkers = 1\n");
  EngineOptions options = engine.options();
  options.report = work.report();
  options.process_job = [&](const FileJob&) {
    ++taken;
    gate.pass();
  };
  engine.start(std::move(options));
  for (const char* name : {"1.png", "2.png", "3.png"})
    write_file(in / name, fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return taken.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{{"a", 2}}; }));
  gate.release();
  ASSERT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{}; }));
  ASSERT_TRUE(eventually([&] { return taken.load() == 3; }));
  engine.stop();
}

// Files taken away while the engine is paused (by a run of the task, or by hand) wait no more:
// the count follows the folder, not the settle step, which a pause holds back.
TEST(EngineEndToEnd, FilesTakenAwayWhilePausedWaitNoMore) {
  WorkLog work;
  EngineHarness engine;
  const fs::path in = engine.data() / "in", away = engine.data() / "away";
  fs::create_directories(away);
  engine.add_task("a", in, engine.data() / "out", kToWebp);
  EngineOptions options = engine.options();
  options.report = work.report();
  engine.control().paused = true;
  engine.start(std::move(options));
  for (const char* name : {"1.png", "2.png", "3.png"})
    write_file(in / name, fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{{"a", 3}}; }));
  fs::rename(in / "1.png", away / "1.png");
  fs::remove(in / "2.png");
  EXPECT_TRUE(eventually([&] {
    return work.last_waiting() == TaskFileCounts{{"a", 1}};
  })) << work.last_waiting()->size();
  // Brought back, it waits again.
  fs::rename(away / "1.png", in / "1.png");
  EXPECT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{{"a", 2}}; }));
  EXPECT_TRUE(work.rows().empty());
  engine.stop();
}

// Files still settling when the engine stops are no longer the engine's: it says none wait.
TEST(EngineEndToEnd, AStopLeavesNothingWaiting) {
  WorkLog work;
  EngineHarness engine;
  const fs::path in = engine.data() / "in";
  engine.add_task("a", in, engine.data() / "out", kToWebp);
  EngineOptions options = engine.options();
  options.report = work.report();
  engine.control().paused = true;
  engine.start(std::move(options));
  write_file(in / "1.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return work.last_waiting() == TaskFileCounts{{"a", 1}}; }));
  engine.stop();
  EXPECT_EQ(work.last_waiting(), TaskFileCounts{});
  EXPECT_TRUE(work.rows().empty());
}

// The output folder lies inside a recursive watch folder: the path check allows it, and the
// results must not be taken for new files, or the task would convert its own output for ever.
TEST(EngineEndToEnd, ResultsInsideARecursiveWatchAreNotProcessedAgain) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("loop", watch, watch / "out", kToWebp, /*recursive=*/true);
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  write_file(watch / "a.png", fixture_bytes("grey8.png"));
  write_file(watch / "b.png", fixture_bytes("rgb8.png"));
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 2; }));
  // Long enough for a result to settle and come round again.
  std::this_thread::sleep_for(fast_timings().settle * 4);
  EXPECT_EQ(history_rows(engine.data()).size(), 2u);
  const auto outputs = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(watch / "out"))
      names.insert(entry.path().filename().string());
    return names;
  };
  EXPECT_EQ(outputs(), (std::set<std::string>{"a.webp", "b.webp"}));

  // A result the user changes afterwards is a new file of theirs.
  write_file(watch / "out/a.webp", fixture_bytes("lossless.webp"));
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 3; }));
  std::this_thread::sleep_for(fast_timings().settle * 4);
  EXPECT_EQ(history_rows(engine.data()).size(), 3u);
  engine.stop();
}

// A link in a watch folder is no input, whatever it leads to: followed, anyone who may write
// into a shared folder would get a copy of any picture the user can read. The picture dropped
// after the links is handed out no earlier than they would be, so once its row is written and
// the workers are done, every link has had its chance.
TEST(EngineEndToEnd, LinksInAWatchFolderAreNeverTaken) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  const fs::path out = engine.data() / "out";
  const fs::path elsewhere = engine.data() / "private";
  engine.add_task("photos", watch, out, kToWebp, /*recursive=*/true);
  fs::create_directories(elsewhere / "album");
  write_file(elsewhere / "id.png", fixture_bytes("grey8.png"));
  write_file(elsewhere / "album" / "inner.png", fixture_bytes("rgb8.png"));
  struct Case {
    std::string name;
    fs::path target;
  };
  const Case cases[] = {
      {"picture.png", elsewhere / "id.png"},
      {"folder", elsewhere / "album"},
      {"zero.png", "/dev/zero"},
      {"dangling.png", elsewhere / "gone.png"},
  };
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  for (const Case& c : cases)
    fs::create_symlink(c.target, watch / c.name);
  write_file(watch / "marker.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return !history_rows(engine.data()).empty(); }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(std::chrono::seconds(60)));

  const auto rows = history_rows(engine.data());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, (watch / "marker.png").string());
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    written.insert(entry.path().lexically_relative(out).string());
  EXPECT_EQ(written, std::set<std::string>{"marker.webp"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::read_symlink(watch / c.name), c.target);
  }
  EXPECT_EQ(read_file(elsewhere / "id.png"), fixture_bytes("grey8.png"));
  EXPECT_TRUE(fs::exists(elsewhere / "album" / "inner.png"));
  // Skipped without a word.
  for (const std::string& line : engine.log().lines())
    for (const Case& c : cases)
      EXPECT_EQ(line.find((watch / c.name).string()), std::string::npos) << line;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// The watch folder is renamed away and another folder is put in its place, holding an older
// picture that was never new there; a picture is copied into it before the engine has looked
// again. Nothing that happens in the folder's old place is taken under its name, the untouched
// picture is left alone, the one that arrived in the gap is taken, and the folder is watched
// again: the engine reloads by itself.
TEST(EngineEndToEnd, AWatchFolderMovedAwayIsWatchedAgainWhereItWas) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  const fs::path moved = engine.data() / "in.old";
  const fs::path staged = engine.data() / "staged";
  engine.add_task("photos", watch, engine.data() / "out", kToWebp);
  fs::create_directory(staged);
  write_file(staged / "same.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(clock_passes_ctimes({staged / "same.png"}));
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  fs::rename(watch, moved);
  fs::rename(staged, watch);
  write_file(watch / "gap.png", fixture_bytes("rgb8.png"));
  ASSERT_TRUE(reloaded(engine, 1));
  write_file(moved / "same.png", fixture_bytes("rgb8.png"));
  write_file(watch / "marker.png", fixture_bytes("rgb8.png"));
  // Reported no earlier than anything before it, so once its row is there and the workers are
  // done, whatever was taken has been processed.
  ASSERT_TRUE(eventually([&] {
    for (const HistoryRow& row : history_rows(engine.data()))
      if (row.src == (watch / "marker.png").string()) return true;
    return false;
  }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(std::chrono::seconds(60)));

  std::set<std::string> taken;
  for (const HistoryRow& row : history_rows(engine.data()))
    taken.insert(row.src);
  EXPECT_EQ(taken,
            (std::set<std::string>{(watch / "gap.png").string(), (watch / "marker.png").string()}));
  EXPECT_EQ(read_file(watch / "same.png"), fixture_bytes("grey8.png"));
  EXPECT_EQ(names_in(moved), std::set<std::string>{"same.png"});
  EXPECT_EQ(engine.log_count("WARN Watched folder " + watch.string() +
                             " was moved, deleted or replaced; its watch has ended"),
            1);
}

// Another user who can write beside a watch folder moves it away and puts a link of theirs to a
// private folder in its place. Neither what is written into the moved folder nor what is in the
// private one is taken, and nothing is placed there: another user's link is no watch folder.
TEST(EngineEndToEnd, AWatchFolderReplacedByALinkIsNotFollowed) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  const fs::path moved = engine.data() / "in.old";
  const fs::path secret = engine.data() / "private";
  const fs::path beacon = engine.data() / "beacon";
  engine.add_task("photos", watch, engine.data() / "out", kToWebp);
  engine.add_task("beacon", beacon, engine.data() / "beacon-out", kToWebp);
  fs::create_directories(secret);
  write_file(secret / "other.png", fixture_bytes("grey8.png"));
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  const fs::path link = engine.data() / "link";
  fs::create_directory_symlink(secret, link);
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  fs::rename(watch, moved);
  fs::rename(link, watch);
  ASSERT_TRUE(reloaded(engine, 1));
  write_file(moved / "other.png", fixture_bytes("rgb8.png"));
  write_file(secret / "new.png", fixture_bytes("rgb8.png"));
  write_file(beacon / "marker.png", fixture_bytes("rgb8.png"));
  ASSERT_TRUE(eventually([&] { return !history_rows(engine.data()).empty(); }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(std::chrono::seconds(60)));

  const auto rows = history_rows(engine.data());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, (beacon / "marker.png").string());
  EXPECT_EQ(names_in(secret), (std::set<std::string>{"new.png", "other.png"}));
  EXPECT_EQ(read_file(secret / "other.png"), fixture_bytes("grey8.png"));
  EXPECT_EQ(names_in(moved), std::set<std::string>{"other.png"});
  EXPECT_EQ(engine.log_count("WARN Watch folder " + watch.string() +
                             " is a symbolic link of another user's (uid 4242), so it is not "
                             "followed"),
            1);
}

// A shared watch folder whose reserved folders someone made links: to a private album, and to
// the folder of programs that start with the session. The picture is converted and the file
// that is none fails, but neither original goes anywhere through a link.
TEST(EngineEndToEnd, NoFileIsPlacedThroughAReservedFolderThatIsALink) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "shared";
  const fs::path album = engine.data() / "album";
  const fs::path autostart = engine.data() / "autostart";
  engine.add_task("shared", watch, engine.data() / "out", kToWebp);
  fs::create_directories(album);
  fs::create_directories(autostart);
  fs::create_directory_symlink(album, watch / "_originals");
  fs::create_directory_symlink(autostart, watch / "_kestrane_failed");
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  write_file(watch / "photo.png", fixture_bytes("grey8.png"));
  write_file(watch / "evil.desktop", "[Desktop Entry]\nExec=evil\n");
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 2; }));
  engine.stop();
  ASSERT_TRUE(engine.control().wait_workers_done(std::chrono::seconds(60)));

  std::map<std::string, std::string> status;
  for (const HistoryRow& row : history_rows(engine.data()))
    status[fs::path(row.src).filename().string()] = row.status;
  EXPECT_EQ(status,
            (std::map<std::string, std::string>{{"evil.desktop", "fail"}, {"photo.png", "ok"}}));
  EXPECT_TRUE(fs::is_empty(album));
  EXPECT_TRUE(fs::is_empty(autostart));
  EXPECT_TRUE(fs::exists(watch / "photo.png"));
  EXPECT_TRUE(fs::exists(watch / "evil.desktop"));
  EXPECT_TRUE(fs::exists(engine.data() / "out" / "photo.webp"));
}

// A result moved unchanged from one task's output into another task's watch folder is a new
// file there, as a copy would be.
TEST(EngineEndToEnd, AResultMovedIntoAnotherTasksWatchFolderIsProcessedThere) {
  EngineHarness engine;
  const fs::path in_a = engine.data() / "a-in";
  const fs::path out_a = engine.data() / "a-out";
  const fs::path in_b = engine.data() / "b-in";
  engine.add_task("a", in_a, out_a, kToWebp);
  engine.add_task("b", in_b, engine.data() / "b-out",
                  "function on_file(f) return { { op = 'save' } } end\n");
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  write_file(in_a / "photo.png", fixture_bytes("grey8.png"));
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 1; }));
  fs::rename(out_a / "photo.webp", in_b / "photo.webp");
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() == 2; }));
  const HistoryRow row = history_rows(engine.data()).front();
  EXPECT_EQ(row.task, "b");
  EXPECT_EQ(row.src, (in_b / "photo.webp").string());
  EXPECT_EQ(row.status, "ok") << row.error;
  engine.stop();
}

// Scripts that fail on every file: each file goes through both attempts, is quarantined and
// leaves exactly one "fail" row, whatever the reload in the middle of the storm does.
TEST(EngineEndToEnd, StormOfFailingFilesGivesOneRowEach) {
  EngineHarness engine;
  const fs::path watch = engine.data() / "in";
  engine.add_task("storm", watch, engine.data() / "out", "function on_file(f) error('no') end\n");
  write_text(engine.config(), "[general]\nworkers = 4\nnotify_default = false\n");
  EngineOptions options = engine.options();
  options.process_job = nullptr;
  engine.start(std::move(options));

  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    write_text(watch / ("f" + std::to_string(i) + ".jpg"), "not really a picture");
    if (i == kFiles / 2) engine.control().request_reload();
  }
  ASSERT_TRUE(eventually([&] { return history_rows(engine.data()).size() >= kFiles; }));
  std::this_thread::sleep_for(fast_timings().settle * 4);
  const auto rows = history_rows(engine.data());
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> sources;
  for (const HistoryRow& row : rows) {
    EXPECT_EQ(row.status, "fail");
    sources.insert(row.src);
  }
  EXPECT_EQ(sources.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(std::distance(fs::directory_iterator(watch / "_kestrane_failed"), {}), kFiles);
  engine.stop();
}

}  // namespace
}  // namespace tw
