// Where a history row's original was left, recorded beside the row and told apart from any
// file that later takes its name.
#include "core/engine/history/kept_original.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/process_file.hpp"
#include "core/engine/attempt/processing_guard.hpp"
#include "core/engine/engine_log.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/history/sqlite_db.hpp"
#include "core/store/task.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/core/log/captured_log.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;

// Only the name is set, because the history calls below take the paths, sizes and status as
// arguments and filter rows by this name alone.
Task task_named(const std::string& name) {
  Task task;
  task.name = name;
  return task;
}

TEST(KeptOriginal, RecordedBesideTheRowAndReadBackWithIt) {
  TempDir dir;
  const fs::path kept = dir.path() / "_originals" / "a.png";
  fs::create_directories(kept.parent_path());
  write_file(kept, "original bytes");
  const auto db = open_history(dir.path() / "history.db");
  // The file must already exist here, since a missing path yields nothing. One value is then
  // stored with two different rows, so both must read back equal to it.
  const auto original = keep_original(kept);
  ASSERT_TRUE(original);
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 14, 5, "ok", "", original);
  // The row without an original sits between two that have one, so a record attached to the wrong
  // row would show up.
  insert_history(*db, task_named("A"), "/in/b.png", "/out/b.webp", 1, 1, "ok", "");
  insert_history(*db, task_named("B"), "/in/c.png", "", 1, 0, "fail", "e", original);

  const auto rows = query_history(*db, std::nullopt, 10);
  ASSERT_EQ(rows.size(), 3u);
  // Rows come back newest first: index 0 is c.png, 1 is b.png and 2 is a.png, the reverse of the
  // inserts.
  EXPECT_EQ(rows[0].original, original);
  EXPECT_EQ(rows[1].original, std::nullopt);
  EXPECT_EQ(rows[2].original, original);
  EXPECT_EQ(rows[2].original->path, path_to_text(kept));
  // Filtered to task A, only b.png and a.png remain, so the back is the first insert and the front
  // is the one stored without an original.
  EXPECT_EQ(query_history(*db, "A", 10).back().original, original);
  EXPECT_EQ(query_history(*db, "A", 10).front().original, std::nullopt);
}

TEST(KeptOriginal, RowAndRecordAreWrittenTogetherOrNotAtAll) {
  TempDir dir;
  write_file(dir.path() / "a.png", "x");
  CapturedLog log;
  HistoryOptions options;
  options.log = log.sink();
  const auto db = open_history(dir.path() / "history.db", options);
  // Another writer has taken the record the next row would get.
  SqliteConnection raw = SqliteConnection::open(dir.path() / "history.db");
  // The history is still empty, so its first row gets id 1 and the record that goes with it
  // collides with this one. Only that id matters to the test.
  raw.execute_batch("INSERT INTO history_original VALUES (1, '/elsewhere', 1, 2, 3, 4)");

  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "",
                 keep_original(dir.path() / "a.png"));
  // The row itself must be gone, not merely lack its record. The failure does not reach the caller
  // as an exception; one ERROR line is its only trace.
  EXPECT_TRUE(query_history(*db, std::nullopt, 10).empty());
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_TRUE(log.messages("ERROR")[0].starts_with("Failed to write history: "))
      << log.messages("ERROR")[0];
  // The connection is not left inside the failed transaction.
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
  // This insert passes no original and so writes no record, which is why the id that is still
  // taken cannot stop it.
  EXPECT_EQ(query_history(*db, std::nullopt, 10).size(), 1u);
}

TEST(KeptOriginal, AFileThatTookTheNameSinceIsNotTheOriginal) {
  TempDir dir;
  const fs::path path = dir.path() / "a.png";
  write_file(path, "the original");
  const auto original = keep_original(path);
  ASSERT_TRUE(original);
  EXPECT_TRUE(still_kept(*original));

  // A step that changes what lies at the path, and what `still_kept` must answer afterwards.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool kept;
  };
  // The order matters: all steps work on the same path and each starts from what the previous one
  // left. The rename comes first because the original is gone for good after the replacement.
  const Case cases[] = {
      {"renamed away and back",
       [&] {
         // A rename moves the name and not the file, so the inode and modification time survive
         // the round trip.
         fs::rename(path, dir.path() / "b.png");
         fs::rename(dir.path() / "b.png", path);
       },
       true},
      // Made while the original still exists, so it cannot reuse its inode.
      {"replaced by another file of the same bytes and time",
       [&] {
         const fs::path other = dir.path() / "c.png";
         write_file(other, "the original");
         // The replacement gets the original's modification time to the nanosecond, and its bytes
         // are the same, so neither size nor time can tell the two apart. For example,
         // 5'000'000'007 ns splits into 5 s and 7 ns. UTIME_OMIT leaves the access time alone.
         const std::int64_t ns = original->identity.mtime_ns;
         const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         // Checks that the file system stored the full time; if it had been rounded, the case
         // could pass because of the time alone. A failed ASSERT leaves only this lambda, not the
         // test.
         ASSERT_EQ(file_identity(other)->mtime_ns, ns);
         fs::rename(other, path);
       },
       false},
      {"deleted", [&] { fs::remove(path); }, false},
      {"a folder",
       [&] {
         // The previous step already deleted the file; removing a missing path is no error, so
         // this step does not depend on it.
         fs::remove(path);
         fs::create_directories(path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(still_kept(*original), c.kept);
  }
  // The last step left a folder at this path, and a folder is no more an original than a missing
  // file is.
  EXPECT_EQ(keep_original(path), std::nullopt);
  EXPECT_EQ(keep_original(dir.path() / "missing.png"), std::nullopt);
}

// Each outcome of processing records where the original ended up, as the real file there.
TEST(KeptOriginal, ProcessingRecordsWhereTheOriginalWent) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> before;  // besides the photo itself
    // When true, the task's output folder is the watch folder itself, and the saved photo stays in
    // place instead of being archived.
    bool output_is_watch;
    const char* plan;
    const char* status;
    std::function<fs::path(Workspace&)> kept;
  };
  // Finds the archived file without spelling out its numbered name. When there is no other file,
  // the empty path it returns fails the comparison with the recorded one.
  const auto only_other = [](const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != "photo.jpg") return entry.path();
    return fs::path();
  };
  // In the last case a plain file occupies the name of the quarantine folder, so the failed photo
  // cannot be moved there and its record must point to the watch folder.
  const Case cases[] = {
      {"archived", [](Workspace&) {}, false, "{ { op = 'save' } }", "ok",
       [](Workspace& w) { return w.watch / "_originals" / "photo.jpg"; }},
      {"archived under a numbered name",
       [](Workspace& w) { w.put("in/_originals/photo.jpg", "an earlier photo"); }, false,
       "{ { op = 'save' } }", "ok",
       [&](Workspace& w) { return only_other(w.watch / "_originals"); }},
      {"left where it was", [](Workspace&) {}, true, "{ { op = 'save' } }", "ok",
       [](Workspace& w) { return w.watch / "photo.jpg"; }},
      {"quarantined", [](Workspace&) {}, false,
       "{ { op = 'convert', format = 'webp', quality = 80, max_kb = 0 } }", "fail",
       [](Workspace& w) { return w.watch / "_kestrane_failed" / "photo.jpg"; }},
      {"quarantine failed", [](Workspace& w) { w.put("in/_kestrane_failed", "not a folder"); },
       false, "{ { op = 'convert', format = 'webp', quality = 80, max_kb = 0 } }", "fail",
       [](Workspace& w) { return w.watch / "photo.jpg"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace space;
    CapturedLog log;
    HistoryOptions options;
    options.log = log.sink();
    const auto history = open_history(space.root.path() / "db" / "history.db", options);
    // Obstacles go in before the photo is processed, so that archiving or quarantining runs into
    // them.
    c.before(space);
    const fs::path file = space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
    ProcessEnvironment environment;
    environment.log = log.sink();
    environment.guards = make_processing_guards();
    Notifier notifier(make_notify_sink(nullptr));
    // True is expected in the failing cases too: it means the file was dealt with and has a
    // history row, not that the plan succeeded.
    ASSERT_TRUE(process_file(std::make_shared<const Task>(space.task(c.output_is_watch)),
                             std::make_shared<const std::string>(script_returning(c.plan)), file,
                             *history, notifier, false, environment));

    const auto rows = query_history(*history, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.status);
    EXPECT_EQ(rows[0].src, path_to_text(file));
    // Looked up only now, because a numbered name exists only once processing has archived the
    // photo.
    const fs::path kept = c.kept(space);
    ASSERT_TRUE(rows[0].original);
    EXPECT_EQ(rows[0].original->path, path_to_text(kept));
    // Comparing bytes rules out the earlier photo in the numbered case, whose content differs.
    EXPECT_EQ(read_file(kept), read_file(fixture("rgb.jpg")));
    EXPECT_TRUE(still_kept(*rows[0].original));
  }
}

}  // namespace
}  // namespace tw
