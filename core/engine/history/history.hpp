#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/history/kept_original.hpp"
#include "core/engine/history/sqlite_db.hpp"
#include "core/log/log_clock.hpp"
#include "core/store/task.hpp"

namespace tw {

// One row of the history as the store hands it out.
struct HistoryRow {
  std::string ts, task, src, result;
  std::uint64_t orig_bytes = 0, result_bytes = 0;
  std::string status, error;
  // Where the processing left the original, when it was recorded (rows written by earlier
  // versions and by other writers have none). Kept beside the table, whose columns stay as
  // they are for everyone who reads them.
  std::optional<KeptOriginal> original = std::nullopt;
  // The row's key in the table, which only grows: a later row always has a larger one. 0 when
  // the query did not ask for it.
  std::int64_t id = 0;

  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// How long a connection waits for a lock another connection holds.
inline constexpr std::chrono::milliseconds kHistoryBusyTimeout{5000};

// What a connection takes from its surroundings; tests replace these.
struct HistoryOptions {
  // The time and local offset written into `ts`.
  LogClock clock = LogClock::system();
  std::chrono::milliseconds busy_timeout = kHistoryBusyTimeout;
  // Where a failed insert is reported, as a level and a message.
  std::function<void(std::string_view level, std::string_view message)> log;
  // Told of each row once it is written, with its id and kept original, on the writing thread
  // and after the connection is let go.
  std::function<void(const HistoryRow& row)> on_insert = nullptr;
};

// How many rows of each task carry one date, by outcome, as one reading of the table.
struct DayOutcomes {
  struct Counts {
    std::uint32_t ok = 0, fail = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  std::map<std::string, Counts> tasks;
  // The newest row the reading saw: every row with a larger id was written after it.
  std::int64_t last_id = 0;
};

// One connection to the history database. All use of the connection goes through its mutex,
// so one HistoryDb can be shared by every worker.
class HistoryDb {
 public:
  HistoryDb(SqliteConnection connection, HistoryOptions options);
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

 private:
  friend void insert_history(HistoryDb&, const Task&, const std::string&,
                             const std::filesystem::path&, std::uint64_t, std::uint64_t,
                             std::string_view, std::string_view,
                             const std::optional<KeptOriginal>&);
  friend std::vector<HistoryRow> query_history(HistoryDb&, const std::optional<std::string>&,
                                               std::uint32_t);
  friend DayOutcomes day_outcomes(HistoryDb&, std::string_view);

  std::mutex mutex_;
  SqliteConnection connection_;
  HistoryOptions options_;
};

// Opens (creating when missing) the database at `db_path`, its folder, table and index.
// Throws tw::Error "Failed to open history database: <path>" with SQLite's error as cause;
// a failure of the schema itself is SQLite's error alone.
std::shared_ptr<HistoryDb> open_history(const std::filesystem::path& db_path);
std::shared_ptr<HistoryDb> open_history(const std::filesystem::path& db_path,
                                        HistoryOptions options);

// Appends one outcome stamped with the local time. Never throws: a failure is logged as
// "Failed to write history: ..." and the caller goes on.
void insert_history(HistoryDb& db, const Task& task, const std::string& src,
                    const std::filesystem::path& result, std::uint64_t orig_bytes,
                    std::uint64_t result_bytes, std::string_view status, std::string_view error);
// The same, with where the original was left recorded beside the row in one transaction: both
// are written or neither is.
void insert_history(HistoryDb& db, const Task& task, const std::string& src,
                    const std::filesystem::path& result, std::uint64_t orig_bytes,
                    std::uint64_t result_bytes, std::string_view status, std::string_view error,
                    const std::optional<KeptOriginal>& original);

// The newest `limit` rows, newest first, of one task when `task` is given (an empty name
// matches only rows with an empty task). Throws tw::Error on any failure.
std::vector<HistoryRow> query_history(HistoryDb& db, const std::optional<std::string>& task,
                                      std::uint32_t limit);

// The local date that `ts` of a row written now begins with: "2025-06-01".
std::string history_day(const LogClock& clock);

// The rows whose `ts` begins with `day` (history_day's form), counted by task and status.
// Throws tw::Error on any failure.
DayOutcomes day_outcomes(HistoryDb& db, std::string_view day);

// Maps every row of a statement over ts, task, src, result, orig_bytes, result_bytes, status,
// error. Text columns must hold UTF-8 text and size columns integers (a negative one reads as
// 0); the first row that does not fit throws and the rows read so far are dropped. A statement
// with five more columns (the kept original's path, device, inode, size and modification time,
// all null when there is none) fills `original` too, and one more after them the `id`.
std::vector<HistoryRow> query_history_rows(SqliteStatement& statement);

}  // namespace tw
