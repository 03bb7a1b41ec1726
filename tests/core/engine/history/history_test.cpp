/*
 * Tests the history store against real SQLite files in temporary folders. A typical test opens a
 * database with open_history, writes rows with insert_history and reads them back, either through
 * query_history or through a raw SqliteConnection that bypasses the store and so shows what the
 * file really holds. Clock, log sink, busy timeout and insert listener go in through
 * HistoryOptions, which makes timestamps predictable and failures visible. A failed open or query
 * reaches the test as an exception, while a failed insert returns normally and shows up only in
 * the log. A few tests change or need process-wide state: the TZ variable, mounts, the process
 * logger.
 */
#include "core/engine/history/history.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <latch>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "core/log/log.hpp"
#include "core/log/logger.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/core/fresh_process.hpp"
#include "tests/core/log/captured_log.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of
// HistoryRow but not an unnamed namespace inside it, so this stays outside the ones around it. The
// text leaves out id and original: two rows that differ only there print alike in a failure
// message.
void PrintTo(const HistoryRow& row, std::ostream* out) {
  *out << "{" << row.ts << ", " << row.task << ", " << row.src << ", " << row.result << ", "
       << row.orig_bytes << ", " << row.result_bytes << ", " << row.status << ", " << row.error
       << "}";
}

namespace {

// A fixed instant in UTC. At an offset of +08:00 it is written as 20:00 on the same day.
const LogTime kJune1Noon = sys_days{2025y / June / 1} + 12h;

Task task_named(std::string name) {
  Task task;
  task.name = std::move(name);
  return task;
}

// Every row of a query on a connection of the test's own, each value as text.
std::vector<std::vector<std::string>> select_all(SqliteConnection& db, std::string_view sql) {
  SqliteStatement statement = db.prepare(sql);
  std::vector<std::vector<std::string>> rows;
  while (statement.step()) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < statement.column_count(); ++i) {
      // The value becomes a string of the row's own here, because SQLite's column text is good
      // only until the next step.
      row.emplace_back(statement.column_text(i));
    }
  }
  return rows;
}

// A clock that stands still at `now` and gives the same offset for whatever time it is asked
// about. An empty offset stands for a system that cannot tell its local time.
LogClock fixed_clock(LogTime now, std::optional<seconds> offset) {
  return LogClock{[now] { return now; }, [offset](LogTime) { return offset; }};
}

// Only the clock is replaced; the log, the busy timeout and the listener keep their defaults.
HistoryOptions options_with(LogClock clock) {
  HistoryOptions options;
  options.clock = std::move(clock);
  return options;
}

TEST(History, OpenCreatesFolderFileTableAndIndexOnce) {
  TempDir dir;
  // Neither parent folder exists yet, so the open has to create both.
  const fs::path path = dir.path() / "missing" / "deeper" / "history.db";
  // The handle is a temporary that ends with this statement, so the checks below go through other
  // connections.
  insert_history(*open_history(path), task_named("A"), "/in/a.png", "/out/a.webp", 10, 5, "ok", "");
  ASSERT_TRUE(fs::is_regular_file(path));

  SqliteConnection raw = SqliteConnection::open(path);
  const auto schema_sql = "SELECT type, name, sql FROM sqlite_master ORDER BY name";
  // Ordering by name fixes the sequence for the comparison. SQLite keeps the text of a CREATE
  // statement's body as it was written, line breaks and indentation included, so even reindenting
  // the statement in the store changes what is read here. The sqlite_sequence table is SQLite's
  // own, made because of AUTOINCREMENT.
  const auto schema = select_all(raw, schema_sql);
  const std::vector<std::vector<std::string>> expected = {
      {"table", "history",
       "CREATE TABLE history (\n"
       "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                ts TEXT NOT NULL, task TEXT NOT NULL,\n"
       "                src TEXT NOT NULL, result TEXT NOT NULL,\n"
       "                orig_bytes INTEGER NOT NULL, result_bytes INTEGER NOT NULL,\n"
       "                status TEXT NOT NULL, error TEXT NOT NULL)"},
      // Beside the table, whose columns stay as they were.
      {"table", "history_original",
       "CREATE TABLE history_original (\n"
       "                id INTEGER PRIMARY KEY, path TEXT NOT NULL,\n"
       "                device INTEGER NOT NULL, inode INTEGER NOT NULL,\n"
       "                size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL)"},
      {"index", "idx_history_task", "CREATE INDEX idx_history_task ON history(task)"},
      {"table", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
  };
  EXPECT_EQ(schema, expected);
  // WAL mode is recorded in the database file, which is why a raw connection that never asked for
  // it sees it too.
  EXPECT_EQ(select_all(raw, "PRAGMA journal_mode"),
            (std::vector<std::vector<std::string>>{{"wal"}}));

  // A second open keeps the schema and the row.
  const auto again = open_history(path);
  EXPECT_EQ(select_all(raw, schema_sql), expected);
  EXPECT_EQ(query_history(*again, std::nullopt, 50).size(), 1u);
}

TEST(History, ExistingTableIsUsedUnchanged) {
  TempDir dir;
  const fs::path path = dir.path() / "history.db";
  {
    // The table has a task column, which the store's index needs, but lacks the others. The open
    // therefore succeeds and the mismatch first shows at the insert. The block closes this
    // connection before the store opens the file.
    SqliteConnection raw = SqliteConnection::open(path);
    raw.execute_batch("CREATE TABLE history (id INTEGER PRIMARY KEY, task TEXT, note TEXT)");
  }
  CapturedLog log;
  const auto db = open_history(path, {.log = log.sink()});
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
  // The insert did not throw: the one trace of the failure is this log line with SQLite's message.
  ASSERT_EQ(log.messages("ERROR").size(), 1u);
  EXPECT_EQ(log.messages("ERROR")[0],
            "Failed to write history: table history has no column named ts");
  SqliteConnection raw = SqliteConnection::open(path);
  EXPECT_EQ(select_all(raw, "SELECT sql FROM sqlite_master WHERE name = 'history'"),
            (std::vector<std::vector<std::string>>{
                {"CREATE TABLE history (id INTEGER PRIMARY KEY, task TEXT, note TEXT)"}}));
}

// Sets TZ for the lifetime of the guard and restores what was there.
class TzGuard {
 public:
  // TZ belongs to the whole process, so no other thread should be reading the environment or local
  // time while a guard is set up or torn down. The old value is copied before setenv, which may
  // invalidate the pointer getenv returned, and tzset makes the C library take up the change.
  explicit TzGuard(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TzGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all. The destructor then removes the variable, since an empty TZ
  // is not the same as none.
  std::optional<std::string> old_;
};

TEST(History, TimestampCarriesTheLocalOffsetWithItsSign) {
  struct Case {
    const char* tz;  // POSIX form: the sign is the opposite of the offset's
    LogTime utc;
    std::string ts;
  };
  const sys_days june1{2025y / June / 1};
  // Each UTC time is the expected local time minus the offset. For NST3:30 the offset is -03:30,
  // so 15:30 UTC must come out as 12:00. The half-hour and quarter-hour zones check that the
  // minutes of the offset are kept and take its sign.
  const Case cases[] = {
      {"CST-8", june1 + 4h, "2025-06-01 12:00:00+08:00"},
      {"EST5", june1 + 17h, "2025-06-01 12:00:00-05:00"},
      {"UTC0", june1 + 12h, "2025-06-01 12:00:00+00:00"},
      {"IST-5:30", june1 + 6h + 30min, "2025-06-01 12:00:00+05:30"},
      {"NST3:30", june1 + 15h + 30min, "2025-06-01 12:00:00-03:30"},
      {"NPT-5:45", june1 + 6h + 15min + 7s, "2025-06-01 12:00:07+05:45"},
      // The local date, not the UTC one.
      {"CST-8", june1 - 2h, "2025-06-01 06:00:00+08:00"},
      {"EST5", june1 + 2h, "2025-05-31 21:00:00-05:00"},
      // Summer time moves the offset.
      {"CET-1CEST,M3.5.0,M10.5.0/3", june1 + 10h, "2025-06-01 12:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2025y / January / 1} + 11h,
       "2025-01-01 12:00:00+01:00"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const TzGuard tz(c.tz);
    // The time is fixed but the offset comes from the system clock, so the zone set by the guard
    // is what gets tested. The extra 999 ms must be cut off, not rounded: 12:00:07.999 is still
    // written as 12:00:07.
    const auto db =
        open_history(dir.path() / "history.db",
                     options_with({[&] { return c.utc + 999ms; }, LogClock::system().utc_offset}));
    insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
    // All cases write to the same file, so a limit of 1 picks out the row just inserted.
    EXPECT_EQ(query_history(*db, std::nullopt, 1).at(0).ts, c.ts);
  }
}

TEST(History, UnknownOffsetMeansUtc) {
  TempDir dir;
  const auto db =
      open_history(dir.path() / "history.db", options_with(fixed_clock(kJune1Noon, std::nullopt)));
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
  EXPECT_EQ(query_history(*db, std::nullopt, 1).at(0).ts, "2025-06-01 12:00:00+00:00");
}

// Three rows for the tasks A, B and A, in this order.
struct ThreeRows {
  // `schema`, when given, is a table that another program made before the first open.
  explicit ThreeRows(const char* schema = nullptr)
      : db(open_after(dir.path() / "history.db", schema)) {
    // The byte 0xFF can never occur in UTF-8, so this result path has to come back with U+FFFD in
    // its place.
    insert_history(*db, task_named("A"), "/in/a1.png", "/out/\xff.webp", 1000, 400, "ok", "");
    // Text that is not UTF-8 is stored with U+FFFD, so it cannot spoil later queries.
    insert_history(*db, task_named("B"), "/in/b\xff.png", "", 2000, 0, "fail",
                   "decode failed: \xc3");
    // The largest size a signed 64-bit SQLite integer holds; it must be stored and read back
    // exactly.
    insert_history(*db, task_named("A"), "/in/a2.png", "/out/a2.avif",
                   std::numeric_limits<std::int64_t>::max(), 0, "ok", "");
  }
  // Static because it runs in the constructor's initializer list, before the object is complete.
  // The connection that runs `schema` is a temporary, closed before open_history looks at the
  // file.
  static std::shared_ptr<HistoryDb> open_after(const fs::path& path, const char* schema) {
    if (schema != nullptr) SqliteConnection::open(path).execute_batch(schema);
    return open_history(path, options_with(fixed_clock(kJune1Noon, hours(8))));
  }

  // Declared before db on purpose: members are built in this order, so the folder exists when the
  // database opens, and are destroyed in reverse, so the handle is released before the folder
  // goes.
  TempDir dir;
  std::shared_ptr<HistoryDb> db;
  const std::string ts = "2025-06-01 20:00:00+08:00";  // noon UTC
  // What a query should return for the three inserts, in the order written, with the replacement
  // characters in place and ids counting from 1. Tests pick from it by index, so it must stay in
  // step with the constructor.
  const std::vector<HistoryRow> rows = {
      {ts, "A", "/in/a1.png", "/out/\uFFFD.webp", 1000, 400, "ok", "", std::nullopt, 1},
      {ts, "B", "/in/b\uFFFD.png", "", 2000, 0, "fail", "decode failed: \uFFFD", std::nullopt, 2},
      {ts, "A", "/in/a2.png", "/out/a2.avif", std::numeric_limits<std::int64_t>::max(), 0, "ok", "",
       std::nullopt, 3},
  };
};

TEST(History, QueryNewestFirstOptionallyForOneTask) {
  struct Case {
    std::optional<std::string> task;
    std::uint32_t limit;
    // Indexes into ThreeRows::rows in the order the query should return them, newest first.
    std::vector<int> rows;
  };
  // An absent task means every task, while an empty string is a name like any other and matches
  // none of these rows. Names are compared with case, so "a" does not find "A". A limit of 2 over
  // all tasks keeps the newest two, rows 2 and 1, and a limit of 0 gives nothing.
  const Case cases[] = {
      {"A", 50, {2, 0}},
      {std::nullopt, 2, {2, 1}},
      {std::nullopt, 0, {}},
      {"A", 0, {}},
      {"B", 50, {1}},
      {"", 50, {}},
      {"a", 50, {}},
      {std::nullopt, 50, {2, 1, 0}},
      {std::nullopt, std::numeric_limits<std::uint32_t>::max(), {2, 1, 0}},
  };
  ThreeRows f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task.value_or("(none)") + " " + std::to_string(c.limit));
    std::vector<HistoryRow> expected;
    for (int i : c.rows)
      expected.push_back(f.rows[i]);
    EXPECT_EQ(query_history(*f.db, c.task, c.limit), expected);
  }
}

TEST(History, EachWrittenRowIsToldAsAQueryReadsIt) {
  TempDir dir;
  HistoryOptions options = options_with(fixed_clock(kJune1Noon, hours(8)));
  std::vector<HistoryRow> told;
  // Copies each row as it is told, so that the whole list can be compared with a later query.
  options.on_insert = [&](const HistoryRow& row) { told.push_back(row); };
  const auto db = open_history(dir.path() / "history.db", options);
  fs::create_directories(dir.path() / "_originals");
  // The file has to be there before keep_original is called on it, as the store also records its
  // inode, size and modification time.
  write_file(dir.path() / "_originals" / "a.png", "png");
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 10, 4, "ok", "",
                 keep_original(dir.path() / "_originals" / "a.png"));
  // The bad byte in the task name checks that the listener gets the cleaned text that was stored,
  // not the text that was passed in.
  insert_history(*db, task_named("B\xff"), "/in/b.png", "", 20, 0, "fail", "bad");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].id, 1);
  EXPECT_EQ(told[1].id, 2);
  ASSERT_TRUE(told[0].original.has_value());
  EXPECT_EQ(told[0].original->path, (dir.path() / "_originals" / "a.png").string());
  auto queried = query_history(*db, std::nullopt, 10);
  // The query gives the newest row first and the listener heard the oldest first, so one of the
  // two must be turned round.
  std::reverse(queried.begin(), queried.end());
  EXPECT_EQ(told, queried);
}

TEST(History, AFailedWriteIsNotToldAndAFailingListenerOnlyLogs) {
  TempDir dir;
  std::vector<std::string> logged;
  int told = 0;
  HistoryOptions options;
  options.log = [&](std::string_view level, std::string_view message) {
    logged.push_back(std::string(level) + " " + std::string(message));
  };
  // Counts the call before throwing, so the test can tell a listener that failed from one that was
  // not called.
  options.on_insert = [&](const HistoryRow&) {
    ++told;
    throw std::runtime_error("listener gone");
  };
  const auto db = open_history(dir.path() / "history.db", options);
  insert_history(*db, task_named("A"), "/in/a.png", "", 1, 0, "fail", "e");
  EXPECT_EQ(told, 1);
  // The listener's exception stays inside insert_history: the call returned, and its message is
  // the only line logged.
  EXPECT_EQ(logged, std::vector<std::string>{"ERROR History listener failed: listener gone"});
  // Dropping the table through a second connection makes the store's next insert fail after a
  // normal open.
  SqliteConnection::open(dir.path() / "history.db").execute_batch("DROP TABLE history");
  insert_history(*db, task_named("A"), "/in/b.png", "", 1, 0, "fail", "e");
  // Still 1: the listener hears only of rows that were written.
  EXPECT_EQ(told, 1);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[1].starts_with("ERROR Failed to write history")) << logged[1];
}

// Rows as other writers may have left them: another day, no offset, no time at all.
TEST(History, DayOutcomesCountOneDateByTaskAndStatus) {
  TempDir dir;
  // 23:30 UTC on May 31 is June 1 at +08:00: the day is the local one.
  const LogClock clock = fixed_clock(sys_days{2025y / May / 31} + 23h + 30min, hours(8));
  EXPECT_EQ(history_day(clock), "2025-06-01");
  const auto db = open_history(dir.path() / "history.db", options_with(clock));
  // With no rows yet, last_id is 0, below the first id SQLite hands out.
  EXPECT_EQ(day_outcomes(*db, "2025-06-01").last_id, 0);
  insert_history(*db, task_named("A"), "/in/1.png", "/o/1.webp", 1, 1, "ok", "");
  insert_history(*db, task_named("A"), "/in/2.png", "", 1, 0, "fail", "e");
  insert_history(*db, task_named("A"), "/in/3.png", "/o/3.webp", 1, 1, "ok", "");
  insert_history(*db, task_named("B"), "/in/4.png", "", 1, 0, "fail", "e");
  // These rows get ids 5 to 9. Row 5 is one second before the day at +08:00, row 7 starts the day
  // after, and row 8 has no time at all. Row 6 lacks an offset but its text still begins with the
  // date, so it counts.
  SqliteConnection::open(dir.path() / "history.db")
      .execute_batch(
          "INSERT INTO history (ts, task, src, result, orig_bytes, result_bytes, status, error) "
          "VALUES ('2025-05-31 23:59:59+08:00', 'A', 's', 'r', 1, 1, 'ok', ''),"
          "       ('2025-06-01 01:00:00', 'C', 's', 'r', 1, 1, 'ok', ''),"
          "       ('2025-06-02 00:00:00+08:00', 'A', 's', 'r', 1, 1, 'ok', ''),"
          "       ('', 'A', 's', 'r', 1, 1, 'ok', ''),"
          "       ('2025-06-01 02:00:00+08:00', 'A', 's', 'r', 1, 1, 'skipped', '')");
  const DayOutcomes day = day_outcomes(*db, "2025-06-01");
  using Counts = DayOutcomes::Counts;
  // A has two "ok" rows and one "fail" from the inserts above. Its "skipped" row is in the day but
  // belongs to neither count.
  EXPECT_EQ(day.tasks, (std::map<std::string, Counts>{
                           {"A", Counts{2, 1}}, {"B", Counts{0, 1}}, {"C", Counts{1, 0}}}));
  // Row 9 is the "skipped" one: it adds to no count and still moves last_id.
  EXPECT_EQ(day.last_id, 9);
  EXPECT_TRUE(day_outcomes(*db, "2025-06-03").tasks.empty());
}

TEST(History, EmptyTaskNameMatchesOnlyEmptyTasks) {
  TempDir dir;
  const auto db = open_history(dir.path() / "history.db");
  insert_history(*db, task_named(""), "/in/x.png", "", 1, 0, "fail", "e");
  insert_history(*db, task_named("A"), "/in/y.png", "", 1, 0, "fail", "e");
  // An optional that holds an empty string, unlike std::nullopt, is a filter: without that
  // distinction both rows would come back.
  const auto rows = query_history(*db, std::string(), 50);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, "/in/x.png");
}

TEST(History, ColumnTypesAreReadStrictly) {
  struct Case {
    const char* values;  // the bad row, written by another program
    std::string error;   // empty when the row reads back
    std::uint64_t orig_bytes = 0, result_bytes = 0;
  };
  // Negative sizes are not errors: they read as 0, since the row's fields are unsigned, so -5
  // gives 0 and so does the lowest 64-bit value. A value of another type is refused, with the
  // column's position and name in the message. The CAST makes SQLite label bytes as text without
  // checking them, which is how invalid UTF-8 gets past it.
  const Case cases[] = {
      {"('t', 'A', 's', 'r', -5, 7, 'ok', '')", "", 0, 7},
      {"('t', 'A', 's', 'r', 3, -9223372036854775808, 'ok', '')", "", 3, 0},
      {"(42, 'A', 's', 'r', 1, 1, 'ok', '')", "column 0 (ts) holds integer, expected text"},
      {"('t', 'A', X'2F', 'r', 1, 1, 'ok', '')", "column 2 (src) holds blob, expected text"},
      {"('t', 'A', 's', 'r', 1.5, 1, 'ok', '')",
       "column 4 (orig_bytes) holds real, expected integer"},
      {"('t', 'A', 's', 'r', 1, 'many', 'ok', '')",
       "column 5 (result_bytes) holds text, expected integer"},
      {"('t', 'A', 's', 'r', 1, 1, CAST(X'6FFF' AS TEXT), '')",
       "column 6 (status) holds text that is not valid UTF-8"},
      {"('t', 'A', 's', 'r', 1, 1, 'ok', X'65')", "column 7 (error) holds blob, expected text"},
      {"('t', NULL, 's', 'r', 1, 1, 'ok', '')", "column 1 (task) holds null, expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    // Columns without types keep whatever another program stores in them.
    ThreeRows f(
        "CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, ts, task, src, result, "
        "orig_bytes, result_bytes, status, error)");
    {
      SqliteConnection raw = SqliteConnection::open(f.dir.path() / "history.db");
      // The bad row is the newest, so it is read first, then one good row after it.
      raw.execute_batch(
          std::string("INSERT INTO history (ts, task, src, result, orig_bytes, result_bytes, "
                      "status, error) VALUES ") +
          c.values);
    }
    if (c.error.empty()) {
      // The bad row has task A and the highest id, so a limit of 2 returns it and then the
      // fixture's third row.
      const auto rows = query_history(*f.db, "A", 2);
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0].orig_bytes, c.orig_bytes);
      EXPECT_EQ(rows[0].result_bytes, c.result_bytes);
      EXPECT_EQ(rows[1], f.rows[2]);
    } else {
      // Even with the good rows read after it, the whole query fails.
      EXPECT_EQ(error_text([&] { query_history(*f.db, std::nullopt, 50); }), c.error);
      // A query that never meets the bad row still works.
      EXPECT_EQ(query_history(*f.db, "B", 50), std::vector<HistoryRow>{f.rows[1]});
    }
  }
}

TEST(History, FailedInsertIsLoggedOnceAndProcessingGoesOn) {
  TempDir dir;
  const fs::path path = dir.path() / "history.db";
  CapturedLog log;
  // A short busy timeout keeps the test quick; the product waits 5 s.
  const auto db = open_history(path, {.busy_timeout = 100ms, .log = log.sink()});

  SqliteConnection other = SqliteConnection::open(path);
  // BEGIN IMMEDIATE takes the write lock at once and keeps it until the COMMIT below, so the
  // store's insert runs out its 100 ms and fails.
  other.execute_batch(
      "BEGIN IMMEDIATE; INSERT INTO history (ts, task, src, result, "
      "orig_bytes, result_bytes, status, error) "
      "VALUES ('t', 'held', 's', 'r', 1, 1, 'ok', '')");
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
  EXPECT_EQ(log.messages("ERROR"),
            std::vector<std::string>{"Failed to write history: database is locked"});
  other.execute_batch("COMMIT");

  // Sizes SQLite cannot store as they are.
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", std::uint64_t{1} << 63, 1, "ok",
                 "");
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1,
                 std::numeric_limits<std::uint64_t>::max(), "ok", "");
  // Each failure adds exactly one line. The first refused size, 2^63, is one more than the largest
  // signed 64-bit value, 9223372036854775807; the second is the largest unsigned one.
  EXPECT_EQ(log.messages("ERROR"),
            (std::vector<std::string>{
                "Failed to write history: database is locked",
                "Failed to write history: size 9223372036854775808 does not fit a signed 64-bit "
                "integer",
                "Failed to write history: size 18446744073709551615 does not fit a signed 64-bit "
                "integer"}));

  // The lock is gone: the same connection writes again.
  insert_history(*db, task_named("A"), "/in/b.png", "/out/b.webp", 2, 2, "ok", "");
  EXPECT_EQ(log.messages("ERROR").size(), 3u);
  const auto rows = query_history(*db, std::nullopt, 50);
  // The three failed inserts left nothing behind: only the other connection's row and the last
  // insert are there.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].src, "/in/b.png");
  EXPECT_EQ(rows[1].task, "held");
}

// A tmpfs of its own, filled up on purpose.
class TinyTmpfs {
 public:
  explicit TinyTmpfs(const fs::path& where) : where_(where) {
    fs::create_directories(where);
    // Mounting needs privileges that a test run may lack. A failure is only remembered, so that
    // the test can skip itself.
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~TinyTmpfs() {
    // MNT_DETACH takes the mount out of the tree even if some file on it is still open. Nothing is
    // unmounted when the mount did not succeed.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(History, FullDiskFailsTheInsertQuietly) {
  TempDir dir;
  const TinyTmpfs disk(dir.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  CapturedLog log;
  // Opened and written once while there is room, so that the schema is in place and only later
  // inserts meet the full disk.
  const auto db = open_history(dir.path() / "disk" / "history.db", {.log = log.sink()});
  insert_history(*db, task_named("A"), "/in/a.png", "", 1, 0, "fail", "e");
  {
    // Whatever space is left goes to a filler file.
    const UniqueFd filler(
        ::open((dir.path() / "disk" / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(4096, 'x');
    // Writes until the first call that adds nothing, which on a full tmpfs is a failure with
    // ENOSPC.
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
  }
  // About 100 KB of text in all. Some rows may still fit in space the database files already own,
  // so the check below asks for at least one error, not fifty.
  for (int i = 0; i < 50; ++i) {
    insert_history(*db, task_named("A"), "/in/" + std::string(2000, 'b'), "", 1, 0, "fail", "e");
  }
  const auto errors = log.messages("ERROR");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Failed to write history: database or disk is full");
  // Space again: the same connection goes on.
  fs::remove(dir.path() / "disk" / "filler");
  insert_history(*db, task_named("A"), "/in/z.png", "", 1, 0, "fail", "e");
  EXPECT_EQ(query_history(*db, std::nullopt, 1).at(0).src, "/in/z.png");
}

TEST(History, InsertWaitsForALockReleasedWithinTheBusyTimeout) {
  TempDir dir;
  const fs::path path = dir.path() / "history.db";
  CapturedLog log;
  const auto db = open_history(path, {.log = log.sink()});
  SqliteConnection other = SqliteConnection::open(path);
  other.execute_batch("BEGIN IMMEDIATE");
  // From here until the join only this thread uses `other`. It holds the lock for about 200 ms,
  // well inside the default busy timeout, so the insert below has to wait and then succeed.
  std::thread releaser([&] {
    std::this_thread::sleep_for(200ms);
    other.execute_batch("COMMIT");
  });
  insert_history(*db, task_named("A"), "/in/a.png", "/out/a.webp", 1, 1, "ok", "");
  // Joined before `other` and the thread object go out of scope; destroying a joinable std::thread
  // would end the process.
  releaser.join();
  EXPECT_TRUE(log.messages("ERROR").empty());
  EXPECT_EQ(query_history(*db, std::nullopt, 50).size(), 1u);
}

TEST(History, FailedInsertGoesToTheApplicationLogByDefault) {
  // init_logging sets up logging for the whole process, so this runs in a process of its own and
  // leaves the other tests' logging alone.
  run_in_fresh_process([] {
    TempDir dir;
    init_logging(dir.path());
    const auto db = open_history(dir.path() / "history.db");
    // No log sink is given above, and the size 2^63 is a sure way to make the insert fail without
    // a second connection.
    insert_history(*db, task_named("A"), "/in/a.png", "", std::uint64_t{1} << 63, 0, "fail", "x");
    // Flushed first, so that the error line has been written out before the lines are read.
    process_logger().flush();
    const auto lines = get_logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(
        "ERROR kestrane_core::logging: Failed to write history: size 9223372036854775808 does "
        "not fit a signed 64-bit integer"))
        << lines[1];
  });
}

// The first openings of a new database all turn it to WAL at the same moment. Each reads the
// file and then writes it, and SQLite refuses a reader's write at once, without waiting out the
// busy timeout, while another connection is writing.
TEST(History, FirstOpeningsOfANewDatabaseAtOnceAllSucceed) {
  struct Case {
    int openers;
    int rounds;
  };
  // Two openers race 500 times, which makes 1000 openings, and eight race 40 times, which makes
  // 320. A lost race is rare in a single round, hence the repetition, with a new file each time
  // because only a new one has to change to WAL.
  for (const Case c : {Case{2, 500}, Case{8, 40}}) {
    SCOPED_TRACE(c.openers);
    TempDir dir;
    // On a disk every opening waits for its writes to reach it; the race is the same in memory.
    std::string why;
    const auto in_memory = ScopedMount::tmpfs(dir.path(), "256m", why);
    std::vector<std::string> failures;
    for (int round = 0; round < c.rounds; ++round) {
      const fs::path path = dir.path() / (std::to_string(round) + ".db");
      // One slot for each thread, sized before any thread starts: the threads write without a
      // lock, and the references they hold stay valid.
      std::vector<std::string> errors(static_cast<std::size_t>(c.openers));
      {
        // Holds every opener until the last has arrived. The latch is declared before the threads,
        // so at the end of the block the jthreads join first, and the errors are read only after
        // that.
        std::latch start(c.openers);
        std::vector<std::jthread> openers;
        for (std::string& error : errors) {
          openers.emplace_back([&] {
            start.arrive_and_wait();
            error = error_text([&] { open_history(path); });
          });
        }
      }
      for (const std::string& error : errors) {
        // error_text gives "(no error)" when its callable throws nothing.
        if (error != "(no error)") failures.push_back(error);
      }
      SqliteConnection check = SqliteConnection::open(path);
      EXPECT_EQ(select_all(check, "PRAGMA journal_mode"),
                std::vector<std::vector<std::string>>{{"wal"}});
    }
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first with "
                                  << failures.front();
  }
}

// Another connection keeps a lock on a new database: the change to WAL then gives up, as any
// other wait does, once the busy timeout has passed.
TEST(History, AFirstOpeningGivesUpAtTheBusyTimeoutWhileAnotherConnectionHoldsOn) {
  // Either hold is enough, as changing a database to WAL needs it exclusively. A plain BEGIN takes
  // no lock until something is read, so the reader case runs a SELECT, and that needs the table t
  // made below.
  const struct {
    const char* name;
    const char* hold;
  } cases[] = {
      {"a writer", "BEGIN IMMEDIATE"},
      {"a reader", "BEGIN; SELECT count(*) FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "history.db";
    SqliteConnection other = SqliteConnection::open(path);
    other.execute_batch("CREATE TABLE t (x)");
    other.execute_batch(c.hold);
    EXPECT_EQ(error_text([&] { open_history(path, {.busy_timeout = 100ms, .log = {}}); }),
              "Failed to open history database: " + path.string() + ": database is locked");
  }
}

TEST(History, OpenFailures) {
  TempDir dir;
  const fs::path folder = dir.path() / "folder.db";
  fs::create_directory(folder);
  const fs::path not_db = dir.path() / "not.db";
  // A full 4096 bytes with no SQLite header at the start.
  write_file_atomic(not_db, std::string(4096, 'x'));
  const fs::path no_task = dir.path() / "no_task.db";
  // Here the existing table lacks the task column, so creating the index on it fails.
  SqliteConnection::open(no_task).execute_batch("CREATE TABLE history (id INTEGER PRIMARY KEY)");
  const std::string base = "Failed to open history database: " + dir.path().string();
  struct Case {
    fs::path path;
    std::string error;
  };
  // The name with the NUL is built with its length, 7, because a string made from the bare literal
  // would stop after "nul". Both path errors must still name the path: the bad byte is shown as
  // U+FFFD and the NUL is kept as it is.
  const Case cases[] = {
      {dir.path() / "bad\xff" / "history.db",
       base + "/bad\uFFFD/history.db: path is not valid UTF-8"},
      {dir.path() / std::string("nul\0.db", 7),
       base + "/nul" + '\0' + ".db: path contains a NUL character"},
      {folder, base + "/folder.db: unable to open database file"},
      {not_db, base + "/not.db: file is not a database"},
      // The schema itself fails with SQLite's error alone.
      {no_task, "no such column: task"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { open_history(c.path); }), c.error);
  }
}

TEST(History, WorkersShareOneConnectionBesideAnotherConnection) {
  TempDir dir;
  const fs::path path = dir.path() / "history.db";
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  // The sink can be called from several threads at once, through either handle, so the list needs
  // its own lock.
  const HistoryOptions options{.log = [&](std::string_view, std::string_view message) {
    const std::lock_guard lock(failures_mutex);
    failures.emplace_back(message);
  }};
  // Two handles on one file: threads 0 to 2 share the first and thread 3 has the second to itself.
  // That covers both callers contending for one connection and two connections contending for the
  // file.
  const auto shared = open_history(path, options);
  const auto own = open_history(path, options);
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      HistoryDb& db = t == 3 ? *own : *shared;
      for (int i = 0; i < kPerThread; ++i) {
        insert_history(db, task_named("T" + std::to_string(t)), std::to_string(i), "", 1, 0, "fail",
                       "e");
        // Reads at i = 0, 10, 20 and 30, so queries are mixed in with the other threads' writes.
        if (i % 10 == 0) query_history(db, std::nullopt, 5);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (int t = 0; t < 4; ++t) {
    const auto rows = query_history(*shared, "T" + std::to_string(t), 1000);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPerThread));
    // Each thread writes under its own task name, so within a task the rows keep that thread's
    // order however the threads interleave: the newest has src "39".
    EXPECT_EQ(rows.front().src, std::to_string(kPerThread - 1));
  }
}

}  // namespace
}  // namespace tw
