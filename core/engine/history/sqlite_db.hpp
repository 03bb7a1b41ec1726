#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The sqlite3 C API stays inside sqlite_db.cpp; users see only these opaque handles.
struct sqlite3;
struct sqlite3_stmt;

namespace tw {

// The storage class of a column value in the current row.
enum class SqliteType { Integer, Real, Text, Blob, Null };

// "integer", "real", "text", "blob" or "null", for messages.
std::string_view sqlite_type_name(SqliteType type) noexcept;

class SqliteStatement;

// One owned database connection, closed when its owner goes away. Failures throw tw::Error
// whose message is SQLite's own text. Not safe for concurrent use: the connection is opened
// without SQLite's serialisation, so its owner guards it.
class SqliteConnection {
 public:
  // Opens `path` for reading and writing, creating the file when it is missing. The path
  // goes to SQLite as its bytes.
  static SqliteConnection open(const std::filesystem::path& path);

  SqliteConnection(SqliteConnection&&) noexcept = default;
  SqliteConnection& operator=(SqliteConnection&&) noexcept = default;

  void set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs every statement of `sql` in turn; rows they produce are dropped.
  void execute_batch(const std::string& sql);
  // The same, for a statement that reads the database and then writes it, such as the change
  // to WAL. When another connection begins to write in between, SQLite refuses the write at
  // once with "database is locked" instead of waiting out the busy timeout (the two could wait
  // for each other for ever). Such a refusal waits here for that writer to finish, within the
  // busy timeout, and `sql` runs again, until `patience` has passed.
  void execute_batch_again_when_busy(const std::string& sql, std::chrono::milliseconds patience);
  SqliteStatement prepare(std::string_view sql);

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  explicit SqliteConnection(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
};

// One prepared statement, finalized when its owner goes away. Parameter and column indexes
// are SQLite's: parameters count from 1, columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&&) noexcept = default;
  SqliteStatement& operator=(SqliteStatement&&) noexcept = default;

  void bind_text(int index, std::string_view text);
  void bind_int64(int index, std::int64_t value);

  // Advances to the next row: true when there is one, false when the statement is done.
  bool step();
  // Steps until the statement is done.
  void run();

  int column_count() const noexcept;
  std::string_view column_name(int column) const noexcept;
  SqliteType column_type(int column) const noexcept;
  std::int64_t column_int64(int column) const noexcept;
  // The bytes of a text value, valid until the next step.
  std::string_view column_text(int column) const noexcept;

 private:
  friend class SqliteConnection;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  void check_bind(int rc) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace tw
