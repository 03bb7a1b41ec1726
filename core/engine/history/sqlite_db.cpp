/*
 * Wraps the SQLite C API in two owning handles and turns its error codes into exceptions. A
 * connection either runs SQL directly as a batch or compiles it with prepare into a statement,
 * which is bound, stepped, and read column by column between steps. A statement keeps the plain
 * connection pointer for its error texts, so it must be destroyed before the connection.
 */
#include "core/engine/history/sqlite_db.hpp"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

// The connection's latest error; SQLite words it, for example "database is locked".
Error sqlite_error(sqlite3* db) {
  // The handle is null when SQLite could not allocate even the connection object.
  return Error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// SQLite takes lengths as int, and a negative one means "up to the terminating NUL", so a larger
// size must not be narrowed silently.
int checked_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw Error("string or blob too big");
  return static_cast<int>(text.size());
}

}  // namespace

std::string_view sqlite_type_name(SqliteType type) noexcept {
  switch (type) {
    case SqliteType::Integer:
      return "integer";
    case SqliteType::Real:
      return "real";
    case SqliteType::Text:
      return "text";
    case SqliteType::Blob:
      return "blob";
    case SqliteType::Null:
      return "null";
  }
  return "null";
}

void SqliteConnection::Closer::operator()(sqlite3* db) const noexcept {
  // Every statement is owned and finalized first, so the close never has to be deferred.
  sqlite3_close_v2(db);
}

SqliteConnection SqliteConnection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the check, because a failed open usually still returns a handle that has to be
  // closed. The error text is copied from it before the connection goes away.
  SqliteConnection connection(raw);
  if (rc != SQLITE_OK) throw sqlite_error(raw);
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

void SqliteConnection::set_busy_timeout(std::chrono::milliseconds timeout) {
  // SQLite takes an int, so longer waits are capped at INT_MAX milliseconds. Zero turns waiting
  // off.
  const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
  if (sqlite3_busy_timeout(db_.get(), ms) != SQLITE_OK) throw sqlite_error(db_.get());
}

namespace {

// Runs `sql`; SQLite's result code, with its message in `failure` when it is not SQLITE_OK.
int run_batch(sqlite3* db, const std::string& sql, std::string& failure) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // SQLite allocates the message, so sqlite3_free must release it. It can be null even on failure,
  // and the general text for the code then stands in.
  const std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
  if (rc != SQLITE_OK) failure = owned ? owned.get() : sqlite3_errstr(rc);
  return rc;
}

}  // namespace

void SqliteConnection::execute_batch(const std::string& sql) {
  std::string failure;
  if (run_batch(db_.get(), sql, failure) != SQLITE_OK) throw Error(failure);
}

void SqliteConnection::execute_batch_again_when_busy(const std::string& sql,
                                                     std::chrono::milliseconds patience) {
  // The deadline is looked at only after a failed run, so `sql` runs at least once even with no
  // patience, and a wait begun just before the deadline may end after it.
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::string failure;
    const int rc = run_batch(db_.get(), sql, failure);
    if (rc == SQLITE_OK) return;
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, SQLITE_BUSY. Other errors would not pass by waiting and are thrown at once.
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) {
      throw Error(failure);
    }
    // Taking the write lock from outside any transaction is what the busy timeout waits for,
    // so this returns once the other writer is done.
    execute_batch("BEGIN IMMEDIATE");
    // Only the wait was wanted. The lock is given up so that `sql` starts outside a transaction
    // again, as a change to WAL requires.
    execute_batch("ROLLBACK");
  }
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.data(), checked_length(sql), &raw, &tail);
  SqliteStatement statement(db_.get(), raw);
  if (rc != SQLITE_OK) throw sqlite_error(db_.get());
  // An empty text compiles to no statement at all.
  if (raw == nullptr) throw Error("no SQL statement to prepare");
  return statement;
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const noexcept {
  // The result can be ignored: it repeats the error of the latest step, which step() has already
  // thrown.
  sqlite3_finalize(statement);
}

void SqliteStatement::check_bind(int rc) const {
  if (rc != SQLITE_OK) throw sqlite_error(db_);
}

void SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // statement is stepped.
  check_bind(sqlite3_bind_text(statement_.get(), index, text.data(), checked_length(text),
                               SQLITE_TRANSIENT));
}

void SqliteStatement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(statement_.get(), index, value));
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sqlite_error(db_);
}

void SqliteStatement::run() {
  while (step()) {
  }
}

int SqliteStatement::column_count() const noexcept {
  return sqlite3_column_count(statement_.get());
}

std::string_view SqliteStatement::column_name(int column) const noexcept {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// Ask for the type before reading the value: column_text may convert the value in place, after
// which the type is no longer defined.
SqliteType SqliteStatement::column_type(int column) const noexcept {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_INTEGER:
      return SqliteType::Integer;
    case SQLITE_FLOAT:
      return SqliteType::Real;
    case SQLITE_TEXT:
      return SqliteType::Text;
    case SQLITE_BLOB:
      return SqliteType::Blob;
    default:
      return SqliteType::Null;
  }
}

// SQLite converts rather than fails: null reads as 0, so callers who care must check column_type
// first.
std::int64_t SqliteStatement::column_int64(int column) const noexcept {
  return sqlite3_column_int64(statement_.get(), column);
}

std::string_view SqliteStatement::column_text(int column) const noexcept {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  if (text == nullptr) return {};
  // Asked after the text, since fetching it may convert the value and change its byte count. Using
  // the count also keeps text with embedded NULs whole.
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

}  // namespace tw
