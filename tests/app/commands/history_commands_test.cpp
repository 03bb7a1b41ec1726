/*
 * Checks what list_history answers for rows that the tests put straight into the history database
 * with insert_history. The command is then asked for them through the fixture, which covers order,
 * limit, task filter and the exact JSON of a row. One test changes the kept originals on disk
 * after their rows are written, to see that each row still speaks of its own file.
 */
#include "app/commands/history_commands.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/file_io.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/kept_original.hpp"
#include "core/store/task.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;

class HistoryCommands : public CommandTest {
 protected:
  // Opens the database on first use, so a test that adds nothing leaves its creation to the
  // command. A failed row has an empty result path, 0 result bytes and the error "boom".
  void add(const std::string& task_name, const std::string& src, bool ok) {
    if (!db_) db_ = open_history(data() / "history.db");
    Task task;
    task.name = task_name;
    insert_history(*db_, task, src, ok ? fs::path("/out/" + src + ".webp") : fs::path(), 100,
                   ok ? 40 : 0, ok ? "ok" : "fail", ok ? "" : "boom");
  }
  std::shared_ptr<HistoryDb> db_;
};

TEST_F(HistoryCommands, WithoutDatabaseCreatesItAndAnswersEmpty) {
  EXPECT_EQ(ok("list_history").dump(), "[]");
  EXPECT_TRUE(fs::exists(data() / "history.db"));
}

TEST_F(HistoryCommands, NewestFirstWithLimitAndTask) {
  for (int i = 0; i < 60; ++i)
    add(i % 2 == 0 ? "even" : "odd", "f" + std::to_string(i), true);
  // Row 61, under a name with both kinds of quote, which must come through the query and the JSON
  // unchanged.
  add("it's \"quoted\"", "q", false);

  // Null arguments act like absent ones: the default limit of 50 applies, although 61 rows exist.
  const auto all = ok("list_history", {{"limit", nullptr}, {"task", nullptr}});
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["src"], "q");
  EXPECT_EQ(all[1]["src"], "f59");

  // A limit of 0 means no rows, not an unlimited list.
  EXPECT_EQ(ok("list_history", {{"limit", 0}}).dump(), "[]");
  // The filter comes before the limit: the three newest rows of all are q, f59 and f58, yet the
  // answer is f58, f56 and f54.
  const auto even = ok("list_history", {{"task", "even"}, {"limit", 3}});
  ASSERT_EQ(even.size(), 3u);
  EXPECT_EQ(even[0]["src"], "f58");
  EXPECT_EQ(even[2]["src"], "f54");
  // Task names are matched with their case.
  EXPECT_EQ(ok("list_history", {{"task", "EVEN"}}).dump(), "[]");
  EXPECT_EQ(ok("list_history", {{"limit", 1000}}).size(), 61u);

  const auto quoted = ok("list_history", {{"task", "it's \"quoted\""}});
  ASSERT_EQ(quoted.size(), 1u);
  // A failed file: no result, no result bytes, its error; the keys in their order.
  std::string ts = quoted[0]["ts"];
  // The time stamp is taken from the answer itself because it changes with each run; its length is
  // checked separately below.
  EXPECT_EQ(quoted[0].dump(),
            R"({"ts":")" + ts +
                R"(","task":"it's \"quoted\"","src":"q","result":"",)"
                R"("orig_bytes":100,"result_bytes":0,"status":"fail","error":"boom",)"
                // The row's key, the newest of all; where its original is: a row without a
                // record has only its source.
                R"("id":61,"original":"q","original_gone":false})");
  EXPECT_EQ(ts.size(), 25u) << ts;  // 2026-03-05 14:07:09+08:00
  EXPECT_EQ(all[1]["result"], "/out/f59.webp");
  EXPECT_EQ(all[1]["result_bytes"], 40);
}

// The compare box's "before": the original this row's processing left, never another file
// that has taken its name since.
TEST_F(HistoryCommands, EachRowNamesItsOwnOriginalAndWhetherItIsStillThere) {
  const fs::path originals = root() / "in" / "_originals";
  fs::create_directories(originals);
  struct Case {
    const char* src;
    const char* kept;  // in the originals folder; none: no record
    std::function<void(const fs::path&)> later;
    bool gone;
  };
  // Renames a new file over the kept one, so the path still exists but leads to a different file.
  // A check for existence alone would miss this.
  const auto replace = [&](const fs::path& path) {
    write_file(originals / "new.jpg", "another photo");
    fs::rename(originals / "new.jpg", path);
  };
  const Case cases[] = {
      {"/in/kept.jpg", "kept.jpg", [](const fs::path&) {}, false},
      {"/in/photo.jpg", "photo-1.jpg", [](const fs::path&) {}, false},
      {"/in/deleted.jpg", "deleted.jpg", [](const fs::path& p) { fs::remove(p); }, true},
      {"/in/replaced.jpg", "replaced.jpg", replace, true},
      {"/in/older.jpg", nullptr, [](const fs::path&) {}, false},
  };
  const auto db = open_history(data() / "history.db");
  Task task;
  task.name = "t";
  for (const Case& c : cases) {
    std::optional<KeptOriginal> kept;
    if (c.kept) {
      write_file(originals / c.kept, std::string("original of ") + c.src);
      // Taken while the original is still untouched, so the record describes the file as it was
      // before `later` deletes or replaces it.
      kept = keep_original(originals / c.kept);
    }
    insert_history(*db, task, c.src, "/out/x.webp", 10, 5, "ok", "", kept);
    if (c.kept) c.later(originals / c.kept);
  }
  // Another file under the plain name, as an earlier photo of that name left it.
  write_file(originals / "photo.jpg", "an earlier photo");

  const auto rows = ok("list_history");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows come newest first while the cases were inserted from first to last, so row 0 belongs to
    // cases[4] and row 4 to cases[0].
    const Case& c = cases[std::size(cases) - 1 - i];
    SCOPED_TRACE(c.src);
    EXPECT_EQ(rows[i]["src"], c.src);
    // For photo.jpg this must be photo-1.jpg, although another file now has the plain name in the
    // same folder.
    EXPECT_EQ(rows[i]["original"], c.kept ? (originals / c.kept).string() : std::string(c.src));
    // The row without a record is not reported as gone, even though nothing here creates
    // /in/older.jpg.
    EXPECT_EQ(rows[i]["original_gone"], c.gone);
  }
}

TEST_F(HistoryCommands, DamagedDatabaseFailsWithItsChain) {
  fs::create_directories(data());
  // 4096 bytes of "x" are no database, so opening it must fail and not pass for an empty history.
  write_file(data() / "history.db", std::string(4096, 'x'));
  const std::string message = failure("list_history");
  EXPECT_TRUE(message.starts_with(
      "Failed to open history database: " + (data() / "history.db").string() + ": "))
      << message;
}

}  // namespace
}  // namespace tw
