/*
 * Drives process_file on single files with a real history database and captured logs and
 * notifications, and checks that the return value, history row, log, notification and file tree
 * agree. Processing holds that set-up; its run hands over the task, the script, and the guards and
 * clock in environment. A failed attempt is tried once more, and the counting clock lets a script
 * tell the two apart. If both fail, the original is quarantined; if one saves, it is archived. The
 * last tests check error merging, file info and quoting on their own.
 */
#include "core/engine/attempt/process_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/history/notifier.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/store/task.hpp"
#include "tests/core/engine/plan_test_support.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/core/log/captured_log.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace plan_test;

// A unix socket's file at `path`, left behind when the socket is closed.
void make_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly smaller, so at least one zero byte of the cleared struct remains after the path and
  // ends it; bind is given the size of the whole struct.
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

struct Shown {
  std::string title, body;
  bool operator==(const Shown&) const = default;
};

// One file processed with a real history database, a recording notification sink and a
// captured log.
class Processing {
 public:
  // notify becomes the task's own setting; left empty, the default passed to run decides. The
  // history logs to the same captured log as the processing. The clock gives a count instead of
  // the time: a script that asks once per attempt sees 0, then 1.
  explicit Processing(std::optional<bool> notify = std::nullopt) {
    HistoryOptions options;
    options.log = log.sink();
    history = open_history(space.root.path() / "db" / "history.db", options);
    task = space.task();
    task.notify = notify;
    environment.log = log.sink();
    environment.guards = make_processing_guards();
    environment.script_services = counting_clock();
  }

  // Builds a notifier for this one call; it is gone once run has returned, so tests read shown
  // without the lock and its sink does not outlive the captured this. The result is true for a
  // file that ended as ok or fail and false for a skipped one.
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

  // Declaration order matters: the constructor opens the history inside space and logs to log, and
  // as history is declared after both, its reference is dropped before either is destroyed.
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
  // With fail_below = 1 the first attempt reads s = 0 and asks for 'boom0', which is refused, and
  // the second reads 1 and gives the answer. The clock is read once per attempt; a second read
  // would shift the count.
  return "function on_file(f)\n  local s = kestrane.now().s\n  if s < " +
         std::to_string(fail_below) +
         " then return { { op = 'convert', format = 'boom' .. s, quality = 80 } } end\n"
         "  return " +
         answer + "\nend\n";
}

// The chain of the attempt that failed with "boom<n>", taken from the first one's.
std::string attempt_chain(const std::string& first_chain, int n) {
  std::string chain = first_chain;
  // For n = 1, "boom0" (5 characters) becomes "boom1" and the rest stays, as both attempts fail in
  // the same way. The text has to contain "boom0": replace throws when find returns npos.
  chain.replace(chain.find("boom0"), 5, "boom" + std::to_string(n));
  return chain;
}

struct OutcomeCase {
  std::string name;
  int fail_below;      // attempts failing before the script answers
  std::string answer;  // "nil" skips
  bool processed;
  std::string status;  // history row, empty for none
  int warnings;
  bool error_line;
  std::string title;  // notification, empty for none
  std::vector<std::string> tree;
};

TEST(ProcessFile, AttemptOutcomesWriteHistoryLogsNotificationsAndQuarantine) {
  // There are two attempts at most, reading s = 0 and s = 1. A fail_below of 0 lets the first one
  // answer, 1 lets the second, and 2 fails both, so the "nil" of the last row is not reached.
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

    EXPECT_EQ(p.space.tree(), c.tree);

    const auto warnings = p.log.messages("WARN");
    // Fatal, because warnings[0] is read below. Two failures still give one warning: the second is
    // reported by the ERROR line.
    ASSERT_EQ(warnings.size(), static_cast<std::size_t>(c.warnings));
    std::string first_chain;
    if (c.warnings == 1) {
      const std::string prefix = "First attempt failed, retrying: \"" + path_text + "\": ";
      ASSERT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
      // The rest of the line is the first attempt's own chain, kept to build the expected final
      // text without spelling out the inner messages here.
      first_chain = warnings[0].substr(prefix.size());
      EXPECT_NE(first_chain.find("boom0"), std::string::npos);
    }

    const auto errors = p.log.messages("ERROR");
    const auto rows = p.rows();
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
    EXPECT_EQ(rows[0].orig_bytes, fs::file_size(fixture("rgb.jpg")));
    ASSERT_EQ(p.shown.size(), 1u);
    EXPECT_EQ(p.shown[0].title, c.title);

    if (c.status == "fail") {
      const std::string quarantined =
          path_to_text(p.space.watch / "_kestrane_failed" / "photo.jpg");
      // The second error leads and the first follows in brackets, as "...boom1... (first error:
      // ...boom0...)"; the same text must reach the row, the log and the notification.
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
      const std::string result = path_to_text(p.space.output / "photo.jpg");
      EXPECT_EQ(rows[0].result, result);
      EXPECT_EQ(rows[0].result_bytes, fs::file_size(fixture("rgb.jpg")));
      EXPECT_EQ(rows[0].error, "");
      EXPECT_TRUE(errors.empty());
      // A plain save copies the bytes, so result and original have one size and the saving is 0
      // KB.
      const std::string message = path_text + " -> " + result + " (saved 0 KB)";
      EXPECT_EQ(p.shown[0].body, message);
      EXPECT_EQ(p.info(), (std::vector<std::string>{
                              "Original archived: " +
                                  path_to_text(p.space.watch / "_originals" / "photo.jpg"),
                              "Processed: " + message}));
    }
  }
}

TEST(ProcessFile, ControlCharactersInANameNeverStartALogLine) {
  struct Case {
    std::string name;     // of the file
    std::string escaped;  // as its log lines show it
  };
  const std::vector<Case> cases = {
      {"x\n2026-01-01 00:00:00.000  INFO kestrane_core::logging: forged.jpg",
       "x\\n2026-01-01 00:00:00.000  INFO kestrane_core::logging: forged.jpg"},
      {"cr\rx.jpg", "cr\\rx.jpg"},
      {"crlf\r\nx.jpg", "crlf\\r\\nx.jpg"},
      {"tab\tvt\vff\fx.jpg", "tab\\tvt\\u{b}ff\\u{c}x.jpg"},
      {"esc\x1b[2Kdel\x7fx.jpg", "esc\\u{1b}[2Kdel\\u{7f}x.jpg"},
      {"nel\u0085x.jpg", "nel\\u{85}x.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    Processing p;
    const fs::path file = p.space.put("in/" + c.name, read_file(fixture("rgb.jpg")));
    // A first attempt that fails and a second that saves: the name is in a warning, in the
    // archive line and in the processed line.
    ASSERT_TRUE(p.run(file, failing_script(1, "{ { op = 'save' } }")));

    const std::string text = p.log.text();
    std::vector<std::string> lines;
    // Works on the raw text, because a newline that got through would then show as an extra line.
    // A log not ending in a newline fails instead of losing its tail.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t lf = text.find('\n', start);
      ASSERT_NE(lf, std::string::npos) << "the file ends inside a line";
      lines.push_back(text.substr(start, lf - start));
      start = lf + 1;
    }
    // The start line, the warning, the archive line and the processed line; each its own entry
    // with no control character left in it, so no viewer breaks it either.
    ASSERT_EQ(lines.size(), 4u) << text;
    // Finds ASCII controls, DEL and the C1 range. U+0080 to U+009F are the byte c2 followed by 80
    // to 9f; c2 a0 is already a no-break space. The casts matter, since plain char may be signed
    // and c2 would then compare as negative.
    const auto has_control = [](const std::string& line) {
      for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool c1 = c == 0xc2 && i + 1 < line.size() &&
                        static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(line[i + 1]) < 0xa0;
        if (c < 0x20 || c == 0x7f || c1) return true;
      }
      return false;
    };
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("2025-06-01 00:00:00.000 ")) << line;
      EXPECT_FALSE(has_control(line)) << line;
    }
    const std::string escaped_path = path_to_text(p.space.watch) + "/" + c.escaped;
    EXPECT_NE(lines[1].find(escaped_path), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Original archived: " + path_to_text(p.space.watch) + "/_originals/" +
                            c.escaped),
              std::string::npos)
        << lines[2];
    EXPECT_TRUE(lines[3].find("Processed: " + escaped_path + " -> ") != std::string::npos)
        << lines[3];
  }
}

TEST(ProcessFile, SkipsSilently) {
  Processing p;
  const std::string jpeg = read_file(fixture("rgb.jpg"));
  const fs::path& w = p.space.watch;
  // The entries made here have names ending in .jpg, so the extension cannot be why they are
  // skipped.
  fs::create_directories(w / "folder.jpg");
  fs::create_symlink(w / "missing.jpg", w / "dangling.jpg");
  // Links are no inputs, whatever they lead to.
  const fs::path picture = p.space.put("elsewhere/private.jpg", jpeg);
  fs::create_symlink(picture, w / "link.jpg");
  fs::create_directory_symlink(picture.parent_path(), w / "link-to-folder.jpg");
  fs::create_symlink("/dev/zero", w / "zero.jpg");
  // Nor is anything else that is not a regular file: a run over the folder meets them too.
  ASSERT_EQ(::mkfifo((w / "pipe.jpg").c_str(), 0600), 0);
  make_socket_file(w / "socket.jpg");
  // Making a device node usually takes privileges. Where it is refused, device is false and its
  // row falls back to a missing path; 1, 3 is the null device on Linux.
  const bool device = ::mknod((w / "device.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    fs::path path;
    bool processed;
  };
  // Reserved folders count below sub-folders too, but only in exact case, so _Originals is an
  // ordinary folder. The temporary suffix counts only at the very end: photo.jpg.kestrane-tmp is
  // skipped, photo.kestrane-tmp.jpg is processed.
  const std::vector<Case> cases = {
      {p.space.put("in/_originals/deep/a.jpg", jpeg), false},
      {p.space.put("in/sub/_kestrane_failed/a.jpg", jpeg), false},
      {p.space.put("in/_Originals/a.jpg", jpeg), true},
      {p.space.put("in/photo.jpg.kestrane-tmp", jpeg), false},
      {p.space.put("in/photo.kestrane-tmp.jpg", jpeg), true},
      {w / "folder.jpg", false},
      {w / "dangling.jpg", false},
      {w / "link.jpg", false},
      {w / "link-to-folder.jpg", false},
      {w / "zero.jpg", false},
      {w / "never-there.jpg", false},
      {w / "pipe.jpg", false},
      {w / "socket.jpg", false},
      {device ? w / "device.jpg" : w / "never-there.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(p.run(c.path, script_returning("{ { op = 'save' } }")), c.processed);
  }
  // Exactly the two rows marked true; the skipped entries leave no history at all.
  EXPECT_EQ(p.rows().size(), 2u);
  EXPECT_TRUE(p.log.messages("WARN").empty());
  EXPECT_TRUE(p.log.messages("ERROR").empty());
  EXPECT_FALSE(fs::exists(p.space.output / "private.jpg"));
  EXPECT_FALSE(fs::exists(p.space.output / "link.jpg"));
  EXPECT_TRUE(fs::is_symlink(w / "link.jpg"));
  EXPECT_TRUE(fs::is_fifo(w / "pipe.jpg"));
  EXPECT_TRUE(fs::is_socket(w / "socket.jpg"));
  EXPECT_FALSE(fs::exists(w / "_kestrane_failed"));
}

TEST(ProcessFile, SkipsTheEnginesOwnWritesUntilAUserChangesThem) {
  Processing p;
  const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
  p.environment.guards.own_writes->record(file);
  EXPECT_FALSE(p.run(file, script_returning("{ { op = 'save' } }")));
  EXPECT_TRUE(fs::exists(file));
  // Changes only the time and leaves the content, which is enough for the file to count as someone
  // else's again. Five seconds are well clear of coarse file timestamps.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_TRUE(p.run(file, script_returning("{ { op = 'save' } }")));
  EXPECT_EQ(p.rows().size(), 1u);
}

TEST(ProcessFile, NotifiesAsTheTaskOrTheDefaultSays) {
  struct Case {
    std::optional<bool> task_notify;
    bool notify_default;
    bool shown;
  };
  // The task's own setting wins in both directions; the default decides only where that is empty.
  const Case cases[] = {{false, true, false},
                        {true, false, true},
                        {std::nullopt, true, true},
                        {std::nullopt, false, false}};
  for (const auto& c : cases) {
    Processing p(c.task_notify);
    const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
    EXPECT_TRUE(p.run(file, script_returning("{ { op = 'save' } }"), c.notify_default));
    EXPECT_EQ(p.shown.size(), c.shown ? 1u : 0u);
  }
}

TEST(ProcessFile, AFailedArchiveStillSucceedsAndSaysTheOriginalStays) {
  Processing p;
  // A regular file under the reserved name makes creating the folder impossible; the save into
  // out/ is not touched by that.
  p.space.put("in/_originals", "a file where the folder should be");
  const fs::path file = p.space.put("in/photo.jpg", read_file(fixture("rgb.jpg")));
  EXPECT_TRUE(p.run(file, script_returning("{ { op = 'save' } }")));
  const auto errors = p.log.messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to archive original (" + path_to_text(file) +
                                    " left in place, may be re-processed): Failed to create "
                                    "reserved directory: "))
      << errors[0];
  EXPECT_TRUE(fs::exists(file));
  ASSERT_EQ(p.rows().size(), 1u);
  // The status follows the save; a failed archive is logged and does not turn it into a failure.
  EXPECT_EQ(p.rows()[0].status, "ok");
}

TEST(ProcessFile, AFailedQuarantineLeavesTheFileAndSaysSo) {
  Processing p;
  p.space.put("in/_kestrane_failed", "a file where the folder should be");
  // Text under a .jpg name fails when the convert reads its metadata, in both attempts alike,
  // which sends the file towards quarantine.
  const fs::path file = p.space.put("in/photo.jpg", "not a picture");
  EXPECT_TRUE(
      p.run(file, script_returning("{ { op = 'convert', format = 'webp', quality = 80 } }")));
  EXPECT_TRUE(fs::exists(file));
  const auto errors = p.log.messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "Processing failed (quarantine failed (file left in place): Failed to create reserved "
      "directory: "))
      << errors[0];
  // Both attempts failed alike: the reason is said once.
  const std::size_t reason = errors[0].find("Failed to read image metadata: ");
  EXPECT_NE(reason, std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("Failed to read image metadata: ", reason + 1), std::string::npos)
      << errors[0];
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "fail");
}

// A shared watch folder whose reserved folder someone made a link to another folder of the
// user's (the autostart folder, a private album): nothing goes through it. The file stays where
// it is, the attempt's outcome stands, and the log names the link.
TEST(ProcessFile, NothingIsPlacedThroughAReservedFolderThatIsALink) {
  // Script and content decide which folder is needed: a file that cannot be converted goes to
  // quarantine, a saved picture to the archive. The error text holds {reserved} and {file} because
  // the real paths exist only once the workspace does.
  struct Case {
    std::string reserved;
    std::string file;
    bool picture;
    std::string script;
    std::string status;
    std::string error;  // the ERROR line up to the link's own message
  };
  const Case cases[] = {
      {"_kestrane_failed", "evil.desktop", false,
       script_returning("{ { op = 'convert', format = 'webp', quality = 80 } }"), "fail",
       "Processing failed (quarantine failed (file left in place): Failed to create reserved "
       "directory: {reserved}: it is a symbolic link, which is never followed): "},
      {"_originals", "photo.jpg", true, script_returning("{ { op = 'save' } }"), "ok",
       "Failed to archive original ({file} left in place, may be re-processed): Failed to create "
       "reserved directory: {reserved}: it is a symbolic link, which is never followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserved);
    Processing p;
    const fs::path target = p.space.root.path() / "private";
    fs::create_directories(target);
    fs::create_directory_symlink(target, p.space.watch / c.reserved);
    const fs::path file = p.space.put(
        "in/" + c.file, c.picture ? read_file(fixture("rgb.jpg")) : "[Desktop Entry]\nExec=x\n");
    EXPECT_TRUE(p.run(file, c.script));

    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(target));
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_EQ(p.rows()[0].status, c.status);
    std::string expected = c.error;
    // 10 is the length of "{reserved}" and 6 below that of "{file}", which only the _originals row
    // contains.
    expected.replace(expected.find("{reserved}"), 10, (p.space.watch / c.reserved).string());
    if (const auto at = expected.find("{file}"); at != std::string::npos)
      expected.replace(at, 6, file.string());
    const auto errors = p.log.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(expected)) << errors[0];
  }
}

TEST(ProcessFile, AFullOutputDiskFailsTheFileAndLeavesNoPartialCopy) {
  Processing p;
  fs::create_directories(p.space.output);
  std::string why;
  // A 16 KB file system over the output folder really runs full. The mount is held until the end
  // of the test, so tree() below still looks into it and would list a partial copy.
  const auto mounted = ScopedMount::tmpfs(p.space.output, "16k", why);
  if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << why;
  const std::string noise = noise_webp(256);
  // Without this the copy might fit and the test would prove nothing.
  ASSERT_GT(noise.size(), 16u * 1024);
  const fs::path file = p.space.put("in/noise.webp", noise);

  EXPECT_TRUE(p.run(file, script_returning("{ { op = 'save' } }")));
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "fail");
  EXPECT_NE(p.rows()[0].error.find("(os error 28)"), std::string::npos) << p.rows()[0].error;
  EXPECT_EQ(p.space.tree(), std::vector<std::string>{"in/_kestrane_failed/noise.webp"});
  EXPECT_EQ(read_file(p.space.watch / "_kestrane_failed" / "noise.webp"), noise);
}

// Each attempt converts beside the original, then cannot save: neither attempt's intermediate
// may stay in the watch folder, where nothing would mark it as the engine's after a restart.
TEST(ProcessFile, AFailedFileLeavesNoIntermediateBehind) {
  struct Case {
    std::string fault;
    std::string os_error;
  };
  // On Linux 28 is ENOSPC and 30 is EROFS; matching them tells the intended fault from some other
  // failure.
  const Case cases[] = {{"full", "(os error 28)"}, {"read-only", "(os error 30)"}};
  const std::string noise = noise_webp(256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Processing p;
    fs::create_directories(p.space.output);
    std::string why;
    fs::create_directories(p.space.root.path() / "elsewhere");
    // Only the output folder is broken. The convert writes its intermediate into in/ and succeeds,
    // so the failure falls on the save, with a file already there to take away.
    const auto mounted =
        c.fault == "full"
            ? ScopedMount::tmpfs(p.space.output, "16k", why)
            : ScopedMount::read_only_bind(p.space.root.path() / "elsewhere", p.space.output, why);
    if (!mounted) GTEST_SKIP() << "cannot mount: " << why;
    const fs::path file = p.space.put("in/noise.webp", noise);

    EXPECT_TRUE(
        p.run(file, script_returning("{ { op = 'convert', format = 'webp', quality = 90 } }")));
    ASSERT_EQ(p.rows().size(), 1u);
    EXPECT_EQ(p.rows()[0].status, "fail");
    EXPECT_NE(p.rows()[0].error.find(c.os_error), std::string::npos) << p.rows()[0].error;
    // An intermediate left over would be listed as in/noise-1.webp, since the original holds the
    // name in/noise.webp.
    EXPECT_EQ(p.space.tree(), std::vector<std::string>{"in/_kestrane_failed/noise.webp"});
  }
}

// The second of two WebP conversions in a row writes the intermediate of the first over in
// place; when a later step fails, both attempts take away everything they wrote, the rewritten
// intermediate too, and only the quarantined original is left.
TEST(ProcessFile, AFailedPlanTakesAwayAnIntermediateItWroteTwice) {
  Processing p;
  const fs::path file = p.space.put("in/photo.png", read_file(fixture("rgb8.png")));
  // The first convert writes in/photo.webp and the second overwrites it; the save is then refused
  // because its folder contains "..".
  EXPECT_TRUE(p.run(file, script_returning("{ { op = 'convert', format = 'webp', quality = 80 },"
                                           "  { op = 'convert', format = 'webp', quality = 70 },"
                                           "  { op = 'save', dir = '../elsewhere' } }")));
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0].status, "fail");
  EXPECT_EQ(p.space.tree(), std::vector<std::string>{"in/_kestrane_failed/photo.png"});
}

// Two attempts that failed alike say so once; two that failed differently say both, the second
// first.
TEST(ProcessFile, TheFirstErrorIsSaidOnlyWhereItDiffers) {
  struct Case {
    // context puts a new outer message around the error, so full() reads outermost first: "Failed
    // to decode: /in/a.jpg: Premature end of JPEG file".
    Error first, second;
    std::string text;
  };
  const Case cases[] = {
      {Error("Premature end of JPEG file").context("Failed to decode: /in/a.jpg"),
       Error("Premature end of JPEG file").context("Failed to decode: /in/a.jpg"),
       "Failed to decode: /in/a.jpg: Premature end of JPEG file"},
      {Error("Premature end of JPEG file").context("Failed to decode: /in/a.jpg"),
       Error("No space left on device (os error 28)").context("Failed to write /out/a.webp"),
       "Failed to write /out/a.webp: No space left on device (os error 28) (first error: Failed "
       "to decode: /in/a.jpg: Premature end of JPEG file)"},
      // The same last words under another context are another failure.
      {Error("timed out").context("attempt 1"), Error("timed out").context("attempt 2"),
       "attempt 2: timed out (first error: attempt 1: timed out)"},
  };
  for (const Case& c : cases) {
    const Error combined = combine_attempt_errors(c.first, c.second);
    EXPECT_EQ(combined.full(), c.text);
    // The merged error is a single flat message and not a chain, whether or not the first error
    // was added to it.
    EXPECT_EQ(combined.chain().size(), 1u) << c.text;
  }
}

TEST(FileInfo, DescribesNameStemAndLowerCaseExtension) {
  TempDir dir;
  struct Case {
    std::string name, stem, ext;
  };
  // The name is split at its last dot: Archive.TAR.GZ gives the stem Archive.TAR and the extension
  // gz. A leading dot belongs to the stem, a trailing one leaves the extension empty, and
  // lower-casing reaches beyond ASCII, from Ä to ä.
  const Case cases[] = {{"Archive.TAR.GZ", "Archive.TAR", "gz"},
                        {".hidden", ".hidden", ""},
                        {"README", "README", ""},
                        {"name.", "name", ""},
                        {"PHOTO.ÄBC", "PHOTO", "äbc"}};
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    write_file(path, "12345");
    const auto info = make_file_info(path);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->path, path_to_text(path));
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->stem, c.stem);
    EXPECT_EQ(info->ext, c.ext);
    EXPECT_EQ(info->size, 5u);
  }
  EXPECT_FALSE(make_file_info(dir.path() / "gone").has_value());
  // A name that is not UTF-8 reaches the script with U+FFFD in place of the bad byte.
  write_file(dir.path() / std::string("bad\xff.JPG"), "1");
  // The file on disk keeps the byte ff; only the text is replaced, so the name a script sees does
  // not lead back to the file.
  const auto odd = make_file_info(dir.path() / std::string("bad\xff.JPG"));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->name, "bad\uFFFD.JPG");
  EXPECT_EQ(odd->ext, "jpg");
}

TEST(QuotedDebug, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted_debug("C:\\in\\a \"b\".jpg"), "\"C:\\\\in\\\\a \\\"b\\\".jpg\"");
  // The length is given because the text contains a NUL, at which the plain constructor would
  // stop: seven single bytes and two for é make 9. The é is printable and stays as it is.
  EXPECT_EQ(quoted_debug(std::string("a\n\t\r\0\x1b\x7f\u00e9", 9)),
            "\"a\\n\\t\\r\\0\\u{1b}\\u{7f}é\"");
}

}  // namespace
}  // namespace tw
