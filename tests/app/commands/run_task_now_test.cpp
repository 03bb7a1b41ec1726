#include "app/commands/run_task_now.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "core/engine/history/history.hpp"
#include "core/engine/run/run_once_files.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/fixtures_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;

// Converts every file but "skip.png" to WebP in the output folder itself.
constexpr const char* kScript = R"(
function on_file(file)
  if file.name == "skip.png" then return nil end
  return { { op = "convert", format = "webp", quality = 80 }, { op = "save" } }
end
)";

class RunTaskNow : public CommandTest {
 protected:
  RunTaskNow() { make_task("t", "in", "out"); }

  void make_task(const std::string& name, const std::string& in, const std::string& out) {
    fs::create_directories(root() / in);
    fs::create_directories(root() / out);
    ok("create_task",
       {{"name", name}, {"watch", (root() / in).string()}, {"output", (root() / out).string()}});
    write_file(data() / "tasks" / name / "script.lua", kScript);
  }

  fs::path in() const { return root() / "in"; }
  fs::path out() const { return root() / "out"; }

  void image(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(fs::path(TIDEWELL_FIXTURES) / "probe" / "plain.png", path,
                  fs::copy_options::overwrite_existing);
  }

  void set(const std::string& task, bool Task::*flag, bool value) {
    const fs::path dir = data() / "tasks" / task;
    Task t = load_task(dir);
    t.*flag = value;
    save_task_toml(dir, t);
  }

  std::vector<HistoryRow> history() {
    if (!fs::exists(data() / "history.db")) return {};
    return query_history(*open_history(data() / "history.db"), std::nullopt, 1000);
  }

  // Names of the files in `folder`, sorted.
  static std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The files that went through a plan; a failure fails the test with its text and counts
  // nothing. Runs on other threads too, where an exception would end the whole program.
  std::uint64_t run(const std::string& name = "t") {
    const auto answer = ok("run_task_now", {{"name", name}});
    if (!answer.is_object() || !answer.contains("processed") ||
        !answer["processed"].is_number_unsigned()) {
      ADD_FAILURE() << "run_task_now " << name << " answered " << answer.dump();
      return 0;
    }
    return answer["processed"].get<std::uint64_t>();
  }
};

TEST_F(RunTaskNow, EmptyOrMissingWatchFolderGivesZero) {
  for (const bool recursive : {false, true}) {
    set("t", &Task::recursive, recursive);
    EXPECT_EQ(run(), 0u);
    fs::remove_all(in());
    EXPECT_EQ(run(), 0u);
    fs::create_directories(in());
  }
  EXPECT_TRUE(history().empty());
}

TEST_F(RunTaskNow, CountsWhatWentThroughAPlan) {
  image(in() / "a.png");
  image(in() / "b.png");
  image(in() / "skip.png");
  write_file(in() / "broken.png", "not an image at all");
  // The failed file went through a plan too, and is counted among them; the answer names it by
  // its history row, which the page opens.
  const auto answer = ok("run_task_now", {{"name", "t"}});
  EXPECT_EQ(answer["processed"], 3);
  EXPECT_EQ(answer["failed"], 1);
  ASSERT_EQ(answer["failures"].size(), 1u) << answer.dump();
  const auto& failed = answer["failures"][0];
  EXPECT_EQ(failed["src"], (in() / "broken.png").string());
  EXPECT_EQ(failed["status"], "fail");
  EXPECT_EQ(failed["original"], (in() / "_kestrane_failed" / "broken.png").string());

  EXPECT_EQ(names(out()), (std::vector<std::string>{"a.webp", "b.webp"}));
  EXPECT_EQ(names(in()), (std::vector<std::string>{"_kestrane_failed", "_originals", "skip.png"}));
  EXPECT_EQ(names(in() / "_kestrane_failed"), (std::vector<std::string>{"broken.png"}));
  const auto rows = history();
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, std::string> status;
  for (const HistoryRow& row : rows) {
    EXPECT_EQ(row.task, "t");
    status[fs::path(row.src).filename().string()] = row.status;
    if (row.status == "fail") {
      EXPECT_EQ(failed["id"], row.id);
    }
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"a.png", "ok"}, {"b.png", "ok"}, {"broken.png", "fail"}}));

  // What is left is the skipped file and the reserved folders, which count nothing.
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(history().size(), 3u);
}

// However many files fail, the answer names the first few and counts them all.
TEST_F(RunTaskNow, NamesTheFirstFailuresAndCountsAll) {
  set("t", &Task::recursive, true);  // in path order
  const std::size_t broken = kFailuresNamed + 3;
  for (std::size_t i = 0; i < broken; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "b%02zu.png", i);
    write_file(in() / name, "not an image at all");
  }
  const auto answer = ok("run_task_now", {{"name", "t"}});
  EXPECT_EQ(answer["processed"], broken);
  EXPECT_EQ(answer["failed"], broken);
  ASSERT_EQ(answer["failures"].size(), kFailuresNamed);
  EXPECT_EQ(answer["failures"][0]["src"], (in() / "b00.png").string());
  EXPECT_EQ(answer["failures"][kFailuresNamed - 1]["src"],
            (in() / ("b" + std::to_string(kFailuresNamed - 1) + ".png")).string());
}

TEST_F(RunTaskNow, NonRecursiveLeavesSubFoldersAlone) {
  image(in() / "a.png");
  image(in() / "sub" / "deep.png");
  image(in() / "_originals" / "old.png");
  image(in() / "_kestrane_failed" / "bad.png");
  EXPECT_EQ(run(), 1u);
  EXPECT_TRUE(fs::exists(in() / "sub" / "deep.png"));
  EXPECT_TRUE(fs::exists(in() / "_kestrane_failed" / "bad.png"));
  EXPECT_EQ(names(out()), (std::vector<std::string>{"a.webp"}));
}

TEST_F(RunTaskNow, RecursiveTakesSubFoldersButNotTheReservedOnes) {
  set("t", &Task::recursive, true);
  image(in() / "a.png");
  image(in() / "sub" / "deeper" / "b.png");
  image(in() / "_originals" / "old.png");
  image(in() / "sub" / "_kestrane_failed" / "bad.png");
  write_file(in() / "c.png.kestrane-tmp", "half");
  EXPECT_EQ(run(), 2u);
  EXPECT_FALSE(fs::exists(in() / "sub" / "deeper" / "b.png"));
  EXPECT_TRUE(fs::exists(in() / "_originals" / "old.png"));
  EXPECT_TRUE(fs::exists(in() / "sub" / "_kestrane_failed" / "bad.png"));
  EXPECT_TRUE(fs::exists(in() / "c.png.kestrane-tmp"));
  EXPECT_EQ(history().size(), 2u);
}

// A recursive run goes through the files in path order, whatever order the folders list
// them in, so its history reads in that order too.
TEST_F(RunTaskNow, RecursiveRunTakesTheFilesInPathOrder) {
  set("t", &Task::recursive, true);
  // Made out of order, so neither the order of making nor its reverse is the sorted one.
  for (const char* name : {"m.png", "b/z.png", "z.png", "a.png", "b/c.png", "c.png", "b/a/x.png"})
    image(in() / name);
  std::vector<fs::path> listed;
  collect_task_files(in(), listed);
  std::vector<fs::path> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_NE(listed, sorted) << "the folder lists its files sorted; the check below proves nothing";

  EXPECT_EQ(run(), sorted.size());
  std::vector<fs::path> processed;
  const auto rows = history();  // newest first
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    processed.emplace_back(row->src);
  EXPECT_EQ(processed, sorted);
}

// A link in the watch folder is no input, whatever it leads to; a linked folder is not
// entered either. Nor is anything else that is not a regular file: a FIFO (which, opened, would
// wait for a writer), a socket, a device. Each is passed over as a folder is: no row, not
// counted, left where it is.
TEST_F(RunTaskNow, LinksAndFilesThatAreNoFilesArePassedOver) {
  const fs::path elsewhere = root() / "private";
  image(elsewhere / "id.png");
  image(elsewhere / "album" / "inner.png");
  struct Case {
    std::string name;
    fs::path target;
  };
  const Case links[] = {
      {"picture.png", elsewhere / "id.png"},
      {"folder", elsewhere / "album"},
      {"zero.png", "/dev/zero"},
      {"dangling.png", elsewhere / "gone.png"},
  };
  for (const Case& c : links)
    fs::create_symlink(c.target, in() / c.name);
  ASSERT_EQ(::mkfifo((in() / "pipe.png").c_str(), 0600), 0);
  const bool device = ::mknod((in() / "null.png").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  std::size_t rows = 0;
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    set("t", &Task::recursive, recursive);
    image(in() / "a.png");

    EXPECT_EQ(run(), 1u);
    const auto all = history();
    ASSERT_EQ(all.size(), rows + 1);
    EXPECT_EQ(fs::path(all[0].src).filename(), "a.png");
    EXPECT_EQ(all[0].status, "ok");
    rows = all.size();

    for (const Case& c : links)
      EXPECT_EQ(fs::read_symlink(in() / c.name), c.target) << c.name;
    EXPECT_TRUE(fs::is_fifo(in() / "pipe.png"));
    if (device) {
      EXPECT_TRUE(fs::is_character_file(in() / "null.png"));
    }
    EXPECT_FALSE(fs::exists(in() / "_kestrane_failed"));
    EXPECT_EQ(names(out()), (std::vector<std::string>{"a.webp"}));
    fs::remove(out() / "a.webp");
  }
  EXPECT_EQ(names(elsewhere), (std::vector<std::string>{"album", "id.png"}));
  EXPECT_EQ(names(elsewhere / "album"), (std::vector<std::string>{"inner.png"}));
}

// A watch folder given as a link: the user's own is followed and its files processed where it
// leads, another user's is refused with a message naming it, and nothing of its folder is
// touched.
TEST_F(RunTaskNow, AWatchFolderGivenAsALinkIsFollowedOnlyWhenItIsTheUsersOwn) {
  const fs::path mine = root() / "mine";
  const fs::path theirs = root() / "theirs";
  image(mine / "a.png");
  image(theirs / "b.png");
  fs::create_directory_symlink(mine, root() / "mine-link");
  fs::create_directory_symlink(theirs, root() / "their-link");
  ASSERT_EQ(::lchown((root() / "their-link").c_str(), 4242, 4242), 0);
  for (const char* name : {"mine", "theirs"}) {
    const std::string link = std::string(name == std::string("mine") ? "mine" : "their") + "-link";
    ok("create_task",
       {{"name", name}, {"watch", (root() / link).string()}, {"output", out().string()}});
    write_file(data() / "tasks" / name / "script.lua", kScript);
  }

  EXPECT_EQ(run("mine"), 1u);
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src, (mine / "a.png").string());
  EXPECT_EQ(names(mine / "_originals"), (std::vector<std::string>{"a.png"}));

  EXPECT_EQ(failure("run_task_now", {{"name", "theirs"}}),
            "Watch folder " + (root() / "their-link").string() +
                " is a symbolic link of another user's (uid 4242), so it is not followed");
  EXPECT_EQ(names(theirs), (std::vector<std::string>{"b.png"}));
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(RunTaskNow, RefusalsTouchNothing) {
  image(in() / "a.png");
  const fs::path task = data() / "tasks" / "t";
  struct Case {
    std::string name;
    std::function<void()> before;
    std::string failure;
  };
  const Case cases[] = {
      {"T", [] {}, "Task not found: T"},
      {"t", [&] { set("t", &Task::enabled, false); }, "Task is disabled: t"},
      {"t", [&] { write_file(task / "task.toml", "watch = [\n"); }, "Task not found: t"},
      {"t", [&] { fs::remove(task / "script.lua"); },
       "Task [t] failed to read script.lua: No such file or directory (os error 2)"},
      {"t", [&] { write_file(task / "script.lua", "x = 1"); },
       "Task [t] script compilation failed, disabled: 脚本缺少全局函数 on_file"},
      {"t", [&] { fs::create_directories(data() / "history.db"); },
       "Failed to open history database: " + (data() / "history.db").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    c.before();
    const std::string text = failure("run_task_now", {{"name", c.name}});
    EXPECT_EQ(text.substr(0, c.failure.size()), c.failure) << text;
    EXPECT_EQ(names(in()), (std::vector<std::string>{"a.png"}));
    // Back to a healthy task for the next case.
    fs::remove_all(task);
    fs::remove_all(data() / "history.db");
    make_task("t", "in", "out");
  }
  EXPECT_EQ(failure("run_task_now", {{"name", 1}}),
            "invalid argument `name` of command `run_task_now`: found the integer 1, expected a "
            "string");
}

TEST_F(RunTaskNow, ASecondRunOfTheSameTaskIsRefusedWhileTheFirstGoesOn) {
  image(in() / "a.png");
  {
    const auto first = RunningTasks::instance().try_claim("t");
    ASSERT_TRUE(first);
    EXPECT_EQ(failure("run_task_now", {{"name", "t"}}), "Task is already running: t");
    EXPECT_TRUE(fs::exists(in() / "a.png"));
  }
  EXPECT_EQ(run(), 1u);
}

// A pass tells the files it has still to take, each one it works on and each row, and leaves
// nothing counted behind when it ends.
TEST_F(RunTaskNow, TellsItsWorkAsItGoes) {
  auto activity = std::make_shared<TaskActivity>();
  host().activity_ = activity;
  struct Seen {
    TaskCounts counts;
    std::size_t rows;
  };
  std::vector<Seen> seen;
  activity->listen([&] { seen.push_back({activity->counts(data() / "history.db")["t"], 0}); });
  image(in() / "a.png");
  image(in() / "b.png");
  write_file(in() / "broken.png", "not an image at all");
  fs::create_directories(in() / "sub");
  const auto answer = ok("run_task_now", {{"name", "t"}});
  EXPECT_EQ(answer["processed"], 3);
  EXPECT_EQ(answer["failed"], 1);
  activity->listen(nullptr);

  ASSERT_FALSE(seen.empty());
  // At first two files wait behind the one in work; the folder is never counted.
  EXPECT_EQ(seen.front().counts.waiting, 2u);
  std::uint32_t most_waiting = 0, most_working = 0;
  for (const Seen& s : seen) {
    most_waiting = std::max(most_waiting, s.counts.waiting);
    most_working = std::max(most_working, s.counts.working);
  }
  EXPECT_EQ(most_waiting, 2u);
  EXPECT_EQ(most_working, 1u);
  EXPECT_EQ(seen.back().counts, (TaskCounts{.done = 2, .failed = 1}));
  const std::vector<HistoryRow> rows = activity->take_rows();
  ASSERT_EQ(rows.size(), 3u);
  auto stored = history();
  std::reverse(stored.begin(), stored.end());
  EXPECT_EQ(rows, stored);
}

// Two tasks over the same folder, run at the same moment: each file goes through exactly one
// of them, since both share the set of files in flight.
TEST_F(RunTaskNow, SimultaneousRunsProcessEveryFileOnce) {
  make_task("u", "in", "out2");
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i)
    image(in() / ("f" + std::to_string(i) + ".png"));
  std::uint64_t counts[2] = {};
  std::thread other([&] { counts[1] = run("u"); });
  counts[0] = run("t");
  other.join();
  EXPECT_EQ(counts[0] + counts[1], static_cast<std::uint64_t>(kFiles));
  const auto rows = history();
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> sources;
  for (const HistoryRow& row : rows) {
    EXPECT_EQ(row.status, "ok");
    sources.insert(row.src);
  }
  EXPECT_EQ(sources.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(names(out()).size() + names(root() / "out2").size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace tw
