/*
 * Stores the outcome of processed files in an SQLite database and reads it back. open_history()
 * prepares the connection and creates the two tables; a HistoryDb then shares that one connection
 * between threads, with its mutex held while statements run. insert_history() writes a row, adding
 * a second one when the original was kept, and then tells the listener once the mutex is free. Its
 * failures are logged rather than thrown, whereas the query functions throw. Text is made valid
 * UTF-8 on the way in because the readers refuse anything else.
 */
#include "core/engine/history/history.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"

namespace tw {

namespace {

// Rows written by earlier versions must stay readable, so this text never changes.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS history (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                ts TEXT NOT NULL, task TEXT NOT NULL,\n"
    "                src TEXT NOT NULL, result TEXT NOT NULL,\n"
    "                orig_bytes INTEGER NOT NULL, result_bytes INTEGER NOT NULL,\n"
    "                status TEXT NOT NULL, error TEXT NOT NULL);\n"
    "             CREATE INDEX IF NOT EXISTS idx_history_task ON history(task);";

// Where each row's original was left, keyed by the row's id (never reused: AUTOINCREMENT).
constexpr std::string_view kOriginalsSchema =
    "CREATE TABLE IF NOT EXISTS history_original (\n"
    "                id INTEGER PRIMARY KEY, path TEXT NOT NULL,\n"
    "                device INTEGER NOT NULL, inode INTEGER NOT NULL,\n"
    "                size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL);";

// Takes its id from the insert just before it on this connection, so it must directly follow
// kInsert with no other insert in between.
constexpr std::string_view kInsertOriginal =
    "INSERT INTO history_original (id, path, device, inode, size, mtime_ns)\n"
    "             VALUES (last_insert_rowid(), ?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view kInsert =
    "INSERT INTO history (ts, task, src, result, orig_bytes, result_bytes, status, error)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

// The eight columns of the table, then the kept original's five (null when there is none), then
// the row's id.
constexpr std::string_view kSelectTask =
    "SELECT h.ts AS ts, h.task AS task, h.src AS src, h.result AS result,\n"
    "       h.orig_bytes AS orig_bytes, h.result_bytes AS result_bytes, h.status AS status,\n"
    "       h.error AS error, o.path AS original, o.device AS device, o.inode AS inode,\n"
    "       o.size AS size, o.mtime_ns AS mtime_ns, h.id AS id\n"
    "  FROM history h LEFT JOIN history_original o ON o.id = h.id\n"
    " WHERE h.task = ?1 ORDER BY h.id DESC LIMIT ?2";

// The same columns in the same order as kSelectTask, since query_history_rows() reads both by
// position.
constexpr std::string_view kSelectAll =
    "SELECT h.ts AS ts, h.task AS task, h.src AS src, h.result AS result,\n"
    "       h.orig_bytes AS orig_bytes, h.result_bytes AS result_bytes, h.status AS status,\n"
    "       h.error AS error, o.path AS original, o.device AS device, o.inode AS inode,\n"
    "       o.size AS size, o.mtime_ns AS mtime_ns, h.id AS id\n"
    "  FROM history h LEFT JOIN history_original o ON o.id = h.id\n"
    " ORDER BY h.id DESC LIMIT ?1";

// The rows of one day: a row's date is the start of its `ts`, and every character a time may
// hold after the date sorts below DEL.
constexpr std::string_view kDayOutcomes =
    "SELECT task, status, count(*) FROM history WHERE ts >= ?1 AND ts < ?2 GROUP BY task, status";
// max(id) is null for an empty table; coalesce turns that into 0, so the reader still finds an
// integer.
constexpr std::string_view kLastId = "SELECT coalesce(max(id), 0) FROM history";

// SQLite stores integers signed; a size beyond that is refused rather than wrapped.
std::int64_t stored_size(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw Error(fmt::format("size {} does not fit a signed 64-bit integer", size));
  }
  return static_cast<std::int64_t>(size);
}

SqliteConnection open_connection(const std::filesystem::path& db_path,
                                 const HistoryOptions& options) {
  const std::string& bytes = db_path.native();
  if (!is_valid_utf8(bytes)) throw Error("path is not valid UTF-8");
  // SQLite takes the file name as a C string, so a NUL inside it would cut the name short and open
  // a different file.
  if (bytes.find('\0') != std::string::npos) throw Error("path contains a NUL character");
  SqliteConnection connection = SqliteConnection::open(db_path);
  // Set before the first statement, so that the statements below already wait for a lock held by
  // another connection.
  connection.set_busy_timeout(options.busy_timeout);
  // The first openers of a new database all make this change; only one can write it.
  connection.execute_batch_again_when_busy("PRAGMA journal_mode='WAL'", options.busy_timeout);
  connection.execute_batch(fmt::format("PRAGMA busy_timeout={}", options.busy_timeout.count()));
  return connection;
}

// SQLite lets a column hold a value of another type than declared, so the stored type is checked
// instead of accepting a silent conversion.
std::string column_text(const SqliteStatement& statement, int column) {
  const SqliteType type = statement.column_type(column);
  if (type != SqliteType::Text) {
    throw Error(fmt::format("column {} ({}) holds {}, expected text", column,
                            statement.column_name(column), sqlite_type_name(type)));
  }
  const std::string_view text = statement.column_text(column);
  if (!is_valid_utf8(text)) {
    throw Error(fmt::format("column {} ({}) holds text that is not valid UTF-8", column,
                            statement.column_name(column)));
  }
  return std::string(text);
}

std::int64_t column_integer(const SqliteStatement& statement, int column) {
  const SqliteType type = statement.column_type(column);
  if (type != SqliteType::Integer) {
    throw Error(fmt::format("column {} ({}) holds {}, expected integer", column,
                            statement.column_name(column), sqlite_type_name(type)));
  }
  return statement.column_int64(column);
}

// A negative size reads as 0; a plain cast would turn -1 into 18446744073709551615.
std::uint64_t column_size(const SqliteStatement& statement, int column) {
  const SqliteType type = statement.column_type(column);
  if (type != SqliteType::Integer) {
    throw Error(fmt::format("column {} ({}) holds {}, expected integer", column,
                            statement.column_name(column), sqlite_type_name(type)));
  }
  const std::int64_t value = statement.column_int64(column);
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// `ts`: the local time at `offset` from UTC (UTC, "+00:00", when there is none), the sign
// always written: "2025-06-01 12:00:00+08:00".
std::string format_history_time(LogTime time, std::optional<std::chrono::seconds> offset) {
  using namespace std::chrono;
  const seconds off = offset.value_or(seconds(0));
  const char sign = off < seconds(0) ? '-' : '+';
  const long long off_abs = off < seconds(0) ? -off.count() : off.count();
  // The clock's nanosecond ticks span the years 1677 to 2262, so the year has four digits.
  const auto local = floor<seconds>(time) + off;
  // floor rounds down before 1970 as well: one second before the epoch falls on day -1 with 86399
  // seconds left, giving 1969-12-31 23:59:59 instead of a negative time of day.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{local - day};
  // The offset's sign is printed apart from its size. For -12600 seconds, off_abs is 12600, so
  // 12600 / 3600 gives 3 and 1800 / 60 gives 30: "-03:30".
  return fmt::format(
      "{:04}-{:02}-{:02} {:02}:{:02}:{:02}{}{:02}:{:02}", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
      clock.minutes().count(), clock.seconds().count(), sign, off_abs / 3600, off_abs % 3600 / 60);
}

}  // namespace

// The first ten characters are the date, such as "2025-06-01". It comes from the same formatter as
// `ts`, so it fits day_outcomes().
std::string history_day(const LogClock& clock) {
  const LogTime now = clock.now();
  return format_history_time(now, clock.utc_offset(now)).substr(0, 10);
}

HistoryDb::HistoryDb(SqliteConnection connection, HistoryOptions options)
    : connection_(std::move(connection)), options_(std::move(options)) {
  // Filled in here so that the failure paths can call options_.log without testing it.
  if (!options_.log) options_.log = [](std::string_view l, std::string_view m) { log_line(l, m); };
}

std::shared_ptr<HistoryDb> open_history(const std::filesystem::path& db_path) {
  return open_history(db_path, HistoryOptions{});
}

std::shared_ptr<HistoryDb> open_history(const std::filesystem::path& db_path,
                                        HistoryOptions options) {
  std::error_code ignored;  // a folder that is really missing makes the open fail below
  if (db_path.has_parent_path())
    std::filesystem::create_directories(db_path.parent_path(), ignored);

  // The context names the database in any Error from opening it. The two schema batches below run
  // outside it.
  SqliteConnection connection =
      with_context(fmt::format("Failed to open history database: {}", path_to_text(db_path)),
                   [&] { return open_connection(db_path, options); });
  connection.execute_batch(std::string(kSchema));
  // A database that has only the history table gains this one on opening; its older rows then
  // simply have no kept original.
  connection.execute_batch(std::string(kOriginalsSchema));
  // Both are moved from here, so nothing may use them after this line.
  return std::make_shared<HistoryDb>(std::move(connection), std::move(options));
}

void insert_history(HistoryDb& db, const Task& task, const std::string& src,
                    const std::filesystem::path& result, std::uint64_t orig_bytes,
                    std::uint64_t result_bytes, std::string_view status, std::string_view error) {
  insert_history(db, task, src, result, orig_bytes, result_bytes, status, error, std::nullopt);
}

// Does not throw for a failed write, so a broken history does not fail the file it describes. The
// listener hears only of rows that were written.
void insert_history(HistoryDb& db, const Task& task, const std::string& src,
                    const std::filesystem::path& result, std::uint64_t orig_bytes,
                    std::uint64_t result_bytes, std::string_view status, std::string_view error,
                    const std::optional<KeptOriginal>& original) {
  std::string failure;
  std::optional<HistoryRow> written;
  try {
    // Read before waiting for the mutex, so of two concurrent inserts the later id may carry the
    // earlier time. The queries therefore order by id rather than `ts`.
    const LogTime now = db.options_.clock.now();
    const std::string ts = format_history_time(now, db.options_.clock.utc_offset(now));
    const std::string result_text = path_to_text(result);
    // Held to the end of the try block, which also covers reading the new row's id; another insert
    // on this connection would change it.
    const std::lock_guard lock(db.mutex_);
    SqliteStatement insert = db.connection_.prepare(kInsert);
    // Reading refuses text that is not UTF-8, so one such value would make every later query
    // of the history fail: it is stored with U+FFFD in place of the bad bytes.
    insert.bind_text(1, ts);
    insert.bind_text(2, to_text_lossy(task.name));
    insert.bind_text(3, to_text_lossy(src));
    insert.bind_text(4, result_text);
    // Throws for a size above 9223372036854775807. Nothing has been inserted yet, so the row is
    // left out and the error logged.
    insert.bind_int64(5, stored_size(orig_bytes));
    insert.bind_int64(6, stored_size(result_bytes));
    insert.bind_text(7, to_text_lossy(status));
    insert.bind_text(8, to_text_lossy(error));
    if (!original) {
      insert.run();
    } else {
      // The row and its kept original must appear together or not at all. IMMEDIATE asks for the
      // write lock here, so waiting for another writer happens before the first insert.
      db.connection_.execute_batch("BEGIN IMMEDIATE");
      try {
        insert.run();
        // Must run after insert.run(), whose row id the statement picks up.
        SqliteStatement kept = db.connection_.prepare(kInsertOriginal);
        kept.bind_text(1, original->path);
        // Stored as SQLite's signed integers, bit for bit.
        kept.bind_int64(2, static_cast<std::int64_t>(original->identity.device));
        kept.bind_int64(3, static_cast<std::int64_t>(original->identity.inode));
        kept.bind_int64(4, static_cast<std::int64_t>(original->identity.size));
        kept.bind_int64(5, original->identity.mtime_ns);
        kept.run();
        db.connection_.execute_batch("COMMIT");
      } catch (...) {
        // A failing rollback, for example when SQLite has already ended the transaction, must not
        // replace the error that led here; that one is rethrown below.
        try {
          db.connection_.execute_batch("ROLLBACK");
        } catch (const Error&) {
        }
        throw;
      }
    }
    if (db.options_.on_insert) {
      // Right in both cases: the second insert uses the history id as its own primary key, which
      // is its rowid, so last_insert_rowid() still gives that id.
      SqliteStatement last = db.connection_.prepare("SELECT last_insert_rowid()");
      last.step();
      // Built from the converted texts, so the listener sees the task, source, status and error as
      // a later query would return them.
      written = HistoryRow{ts,
                           to_text_lossy(task.name),
                           to_text_lossy(src),
                           result_text,
                           orig_bytes,
                           result_bytes,
                           to_text_lossy(status),
                           to_text_lossy(error),
                           original,
                           last.column_int64(0)};
    }
  } catch (const Error& e) {
    failure = e.full();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Logged with the connection released, so other workers are not held up by the log.
  if (!failure.empty()) {
    // The log function may throw too; that is swallowed so that a logging failure cannot reach the
    // caller.
    try {
      db.options_.log("ERROR", fmt::format("Failed to write history: {}", failure));
    } catch (...) {
    }
  }
  if (!written) return;
  try {
    // Called without the mutex, so a slow listener does not hold up other threads' database work.
    // If it throws, the row stays written.
    db.options_.on_insert(*written);
  } catch (const std::exception& e) {
    try {
      db.options_.log("ERROR", fmt::format("History listener failed: {}", e.what()));
    } catch (...) {
    }
  }
}

// Newest rows first. The 32-bit limit is widened before binding, so it cannot become negative,
// which SQLite would read as no limit; 0 returns no rows.
std::vector<HistoryRow> query_history(HistoryDb& db, const std::optional<std::string>& task,
                                      std::uint32_t limit) {
  const std::lock_guard lock(db.mutex_);
  if (task) {
    SqliteStatement select = db.connection_.prepare(kSelectTask);
    select.bind_text(1, *task);
    select.bind_int64(2, limit);
    return query_history_rows(select);
  }
  SqliteStatement select = db.connection_.prepare(kSelectAll);
  select.bind_int64(1, limit);
  return query_history_rows(select);
}

// Counts one day's "ok" and "fail" rows for each task. last_id covers the whole table, not just
// that day, so it marks how far the history had got when the counts were taken.
DayOutcomes day_outcomes(HistoryDb& db, std::string_view day) {
  const std::lock_guard lock(db.mutex_);
  // One read transaction, so that the counts and the last id describe the same rows.
  db.connection_.execute_batch("BEGIN");
  try {
    DayOutcomes out;
    SqliteStatement select = db.connection_.prepare(kDayOutcomes);
    select.bind_text(1, day);
    // For day "2025-06-01", a `ts` of "2025-06-01 12:00:00+08:00" is inside, because the space
    // sorts below 0x7f. One starting "2025-06-02" is outside, because its last date digit is
    // already larger.
    select.bind_text(2, std::string(day) + "\x7f");
    while (select.step()) {
      const std::string task = column_text(select, 0);
      const std::string status = column_text(select, 1);
      const auto count = static_cast<std::uint32_t>(column_integer(select, 2));
      // Rows with another status are passed over, and a task that has only such rows gets no
      // entry. The query returns one row per task and status, so a task's two counts arrive
      // separately.
      if (status == "ok") out.tasks[task].ok += count;
      if (status == "fail") out.tasks[task].fail += count;
    }
    SqliteStatement last = db.connection_.prepare(kLastId);
    if (last.step()) out.last_id = column_integer(last, 0);
    db.connection_.execute_batch("COMMIT");
    return out;
  } catch (...) {
    try {
      db.connection_.execute_batch("ROLLBACK");
    } catch (const Error&) {
    }
    // Without the rollback, the shared connection would stay inside the transaction and the next
    // BEGIN would fail.
    throw;
  }
}

// Reads columns by position, so the statement must follow the order of kSelectTask. The caller
// must keep the connection locked until this returns, because rows are fetched as it steps. One
// value of the wrong type makes the whole query throw.
std::vector<HistoryRow> query_history_rows(SqliteStatement& statement) {
  std::vector<HistoryRow> rows;
  while (statement.step()) {
    HistoryRow row;
    row.ts = column_text(statement, 0);
    row.task = column_text(statement, 1);
    row.src = column_text(statement, 2);
    row.result = column_text(statement, 3);
    row.orig_bytes = column_size(statement, 4);
    row.result_bytes = column_size(statement, 5);
    row.status = column_text(statement, 6);
    row.error = column_text(statement, 7);
    // Column 8 is null when the left join found no kept original. Statements with only the first
    // eight columns are accepted too and leave `original` empty.
    if (statement.column_count() >= 13 && statement.column_type(8) != SqliteType::Null) {
      KeptOriginal kept;
      kept.path = column_text(statement, 8);
      // Undoes the bit-for-bit cast made on insert: a device number of 2^63 or more was stored as
      // a negative integer and comes back unchanged. column_size() would turn it into 0.
      kept.identity.device = static_cast<std::uint64_t>(column_integer(statement, 9));
      kept.identity.inode = static_cast<std::uint64_t>(column_integer(statement, 10));
      kept.identity.size = static_cast<std::uint64_t>(column_integer(statement, 11));
      kept.identity.mtime_ns = column_integer(statement, 12);
      row.original = std::move(kept);
    }
    if (statement.column_count() >= 14) row.id = column_integer(statement, 13);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tw
