/*
 * Runs single files through `process_file` with scripts that fail a chosen number of times, then
 * checks every trace left behind: the return value, files on disk, log lines, history row and
 * notification. `Processing` owns the surroundings of a run, and its counting clock lets a script
 * tell the first attempt from the second. `failing_script` turns that clock into planned failures,
 * each carrying its own number in the error. The test takes the first error's text from the retry
 * warning and builds the later expected messages from it, so the exact wording of the error is not
 * repeated here.
 */
#include "core/engine/process_file.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/utf8.hpp"
#include "core/engine/history.hpp"
#include "core/engine/notifier.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/core/log/captured_log.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;

struct Shown {
  std::string title, body;
  bool operator==(const Shown&) const = default;
};

// One file processed with a real history database, a recording notification sink and a
// captured log.
class Processing {
 public:
  // History and processing write to the same captured log, so an ERROR from either one is seen by
  // the test. `notify` becomes the task's own setting and stays empty unless given.
  explicit Processing(std::optional<bool> notify = std::nullopt) {
    HistoryOptions options;
    options.log = log.sink();
    history = open_history(space.root.path() / "db" / "history.db", options);
    task = space.task();
    task.notify = notify;
    environment.log = log.sink();
    environment.guards = make_processing_guards();
    // The count belongs to this object: the first clock reading is 0 s, the next 1 s, and a second
    // `run` would go on counting instead of starting again at 0.
    environment.script_services = counting_clock();
  }

  // Each run gets a new notifier. A notifier shows the first result of a window and merely counts
  // the rest, so a shared one could hold back the notification of a later run.
  bool run(const fs::path& path, const std::string& script, bool notify_default = true) {
    Notifier notifier(make_notify_sink([this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mutex);
      shown.push_back({title, body});
    }));
    return process_file(std::make_shared<const Task>(task),
                        std::make_shared<const std::string>(script), path, *history, notifier,
                        notify_default, environment);
  }

  // INFO lines of the processing (the logger's own start line left out).
  std::vector<std::string> info() {
    auto lines = log.messages("INFO");
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("app start"); });
    return lines;
  }

  std::vector<HistoryRow> rows() { return query_history(*history, std::nullopt, 100); }

  // Declared before `history` and so destroyed after it: the temporary folder and the log outlast
  // this object's hold on the database.
  Workspace space;
  CapturedLog log;
  std::shared_ptr<HistoryDb> history;
  Task task;
  ProcessEnvironment environment;
  std::mutex mutex;
  std::vector<Shown> shown;
};

// The script answers with a plan refused as naming the format "boom<n>" on its attempts whose
// clock second n is below `fail_below`, then with `answer`.
std::string failing_script(int fail_below, const std::string& answer) {
  // The clock is read once per attempt and kept in `s`, because every reading moves it on by a
  // second. With `fail_below` 1, the first attempt reads 0 and asks for "boom0", which is refused;
  // the second reads 1 and gives the answer.
  return "function on_file(f)\n  local s = kestrane.now().s\n  if s < " +
         std::to_string(fail_below) +
         " then return { { op = 'convert', format = 'boom' .. s, quality = 80 } } end\n"
         "  return " +
         answer + "\nend\n";
}

// The chain of the attempt that failed with "boom<n>", taken from the first one's.
std::string attempt_chain(const std::string& first_chain, int n) {
  // The chain must contain "boom0", otherwise `replace` throws. The 5 is the length of that text;
  // with n = 1 it becomes "boom1" and the rest of the chain is unchanged.
  std::string chain = first_chain;
  chain.replace(chain.find("boom0"), 5, "boom" + std::to_string(n));
  return chain;
}

// One row of the table: how the script behaves, and everything that must be found afterwards.
struct OutcomeCase {
  std::string name;
  int fail_below;      // attempts failing before the script answers
  std::string answer;  // "nil" skips
  // False when the script ends up skipping the file, even after a failed attempt; true for both
  // success and final failure.
  bool processed;
  std::string status;  // history row, empty for none
  int warnings;
  bool error_line;
  std::string title;  // notification, empty for none
  std::vector<std::string> tree;
};

TEST(ProcessFile, AttemptOutcomesWriteHistoryLogsNotificationsAndQuarantine) {
  // A file gets two attempts. With `fail_below` 2 both are used up, so that case never reaches its
  // "nil" answer and ends in quarantine, whereas a skip leaves the photo where it was.
  const std::vector<OutcomeCase> cases = {
      {"skip", 0, "nil", false, "", 0, false, "", {"in/photo.jpg"}},
      {"error then ok",
       1,
       "{ { op = 'save' } }",
       true,
       "ok",
       1,
       false,
       "Tidewell processing done",
       {"in/_originals/photo.jpg", "out/photo.jpg"}},
      {"error then skip", 1, "nil", false, "", 1, false, "", {"in/photo.jpg"}},
      {"two errors",
       2,
       "nil",
       true,
       "fail",
       1,
       true,
       "Tidewell processing failed",
       {"in/_kestrane_failed/photo.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Processing p;
    const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
    const std::string path_text = path_to_text(file);

    EXPECT_EQ(p.run(file, failing_script(c.fail_below, c.answer)), c.processed);

    std::vector<std::string> tree = p.space.tree();
    std::erase_if(tree, [](const std::string& f) { return f.starts_with("db/"); });
    EXPECT_EQ(tree, c.tree);

    const auto warnings = p.log.messages("WARN");
    // One warning at most, even when both attempts fail: the second failure is reported as an
    // ERROR line instead. The check is fatal because `warnings[0]` is read next.
    ASSERT_EQ(warnings.size(), static_cast<std::size_t>(c.warnings));
    std::string first_chain;
    if (c.warnings == 1) {
      const std::string prefix = "First attempt failed, retrying: \"" + path_text + "\": ";
      ASSERT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
      // What follows the prefix is the first attempt's error chain, kept for building the expected
      // failure text below.
      first_chain = warnings[0].substr(prefix.size());
      EXPECT_NE(first_chain.find("boom0"), std::string::npos);
    }

    const auto errors = p.log.messages("ERROR");
    const auto rows = p.rows();
    // A skip leaves no row, notification, ERROR or INFO line. After an earlier error the retry
    // warning is the only trace, so nothing remains to compare.
    if (c.status.empty()) {
      EXPECT_TRUE(rows.empty());
      EXPECT_TRUE(p.shown.empty());
      EXPECT_TRUE(errors.empty());
      EXPECT_TRUE(p.info().empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].task, "photos");
    EXPECT_EQ(rows[0].src, path_text);
    EXPECT_EQ(rows[0].status, c.status);
    // Measured on the fixture, since the photo has left its original place by now.
    EXPECT_EQ(rows[0].orig_bytes, fs::file_size(fixture("rgb.jpg")));
    ASSERT_EQ(p.shown.size(), 1u);
    EXPECT_EQ(p.shown[0].title, c.title);

    if (c.status == "fail") {
      const std::string quarantined =
          path_to_text(p.space.watch / "_kestrane_failed" / "photo.jpg");
      // The last attempt's error leads and the first follows in brackets: "...boom1... (first
      // error: ...boom0...)". The row, the log line and the notification all carry this same text.
      const std::string error_text =
          attempt_chain(first_chain, 1) + " (first error: " + first_chain + ")";
      EXPECT_EQ(rows[0].result, "");
      EXPECT_EQ(rows[0].result_bytes, 0u);
      EXPECT_EQ(rows[0].error, error_text);
      EXPECT_EQ(errors,
                std::vector<std::string>{"Processing failed (quarantined to _kestrane_failed: " +
                                         quarantined + "): " + error_text});
      EXPECT_EQ(p.shown[0].body,
                path_text + " quarantined to _kestrane_failed: " + quarantined + ": " + error_text);
    } else {
      // A plan with only `save` leaves the size unchanged, so the result is as large as the
      // fixture and the message reports 0 KB saved.
      const std::string result = path_to_text(p.space.output / "photo.jpg");
      EXPECT_EQ(rows[0].result, result);
      EXPECT_EQ(rows[0].result_bytes, fs::file_size(fixture("rgb.jpg")));
      EXPECT_EQ(rows[0].error, "");
      EXPECT_TRUE(errors.empty());
      const std::string message = path_text + " -> " + result + " (saved 0 KB)";
      EXPECT_EQ(p.shown[0].body, message);
      // The comparison covers order as well: the archiving line comes before the line that reports
      // the result.
      EXPECT_EQ(p.info(), (std::vector<std::string>{
                              "Original archived: " +
                                  path_to_text(p.space.watch / "_originals" / "photo.jpg"),
                              "Processed: " + message}));
    }
  }
}

}  // namespace
}  // namespace tw
