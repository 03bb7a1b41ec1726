/*
 * Runs the migration of old `[[tasks]]` entries against temporary folders and compares its report
 * with what is then on disk. Most tests write a config through the fixture, migrate it, and read
 * back the task folders, the backup and the config. The rule they pin down is that the config is
 * backed up and rewritten only when no task was skipped. A skipped task is reported with its
 * reason while its valid neighbours still migrate; a config that cannot be read or parsed, or a
 * failed step, throws `Error` instead. The last test calls the single-task function directly,
 * where the reason is the return value.
 */
#include "core/legacy/legacy_migration.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/legacy/legacy_script.hpp"
#include "core/store/task.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"
#include "tests/scoped_env.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// `data` has to stay the first member: the three paths are built from it, and members are
// initialised in declaration order.
struct MigrationFixture {
  TempDir data;
  fs::path config = data.path() / "kestrane.toml";
  fs::path backup = data.path() / "kestrane.toml.bak";
  fs::path tasks = data.path() / "tasks";

  // Replaces the config on each call, so one fixture can run several texts in turn. An `Error`
  // from the migration passes through to the test.
  MigrationReport run(const std::string& text) {
    write_file(config, text);
    return migrate_legacy_tasks(config, data.path());
  }
};

// The tasks differ where defaults matter: `photos` sets `notify` to false and leaves out
// `enabled`, `scans` does the reverse. It ends in a newline so that a test can append further
// tables.
constexpr const char* kTwoTasks =
    "[general]\nworkers = 3\n\n"
    "[[tasks]]\nname = 'photos'\nwatch = '/in/photos'\nnotify = false\n"
    "[[tasks.rules]]\nmatch = { ext = ['JPG'] }\n"
    "actions = [{ type = 'convert', format = 'webp', quality = 80 }, "
    "{ type = 'organize', into = '{yyyy}/{MM}' }]\n\n"
    "[[tasks]]\nname = 'scans'\nwatch = '/in/scans'\nenabled = false\n";

TEST(MigrateLegacyTasks, OnlyGeneralTouchesNothing) {
  for (const char* text : {"[general]\nworkers = 4\n", "", "tasks = []\n"}) {
    // A fresh fixture per text, so files left by one input cannot hide or fake the result of the
    // next.
    MigrationFixture f;
    EXPECT_EQ(f.run(text), MigrationReport{});
    EXPECT_EQ(read_file(f.config), text);
    EXPECT_FALSE(fs::exists(f.backup));
    EXPECT_FALSE(fs::exists(f.tasks));
  }
}

// A watch folder of the older layout is read as the forms read one: "~" is the home folder,
// and a folder still relative is not migrated, so no task starts watching somewhere else.
TEST(MigrateLegacyTasks, TildeIsTheHomeFolderAndRelativeFoldersStay) {
  MigrationFixture f;
  TempDir home;
  // HOME must be set before the run, because the expanded path is what gets stored in the task
  // file.
  const ScopedEnv env("HOME", home.path().string());
  const MigrationReport report = f.run(
      "[[tasks]]\nname = 'home'\nwatch = '~/pics'\n"
      "[[tasks]]\nname = 'rel'\nwatch = 'pics'\n"
      "[[tasks]]\nname = 'empty'\nwatch = ''\n");
  EXPECT_EQ(report.migrated, (std::vector<std::string>{"home"}));
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{"rel（输入目录必须是绝对路径或以 ~/ 开头: pics）",
                                      "empty（输入目录必须是绝对路径或以 ~/ 开头: ）"}));
  EXPECT_EQ(load_task(f.tasks / "home").watch, home.path() / "pics");
  EXPECT_EQ(read_file(f.tasks / "home" / "task.toml").find('~'), std::string::npos);
  EXPECT_FALSE(fs::exists(f.tasks / "rel"));
  EXPECT_FALSE(fs::exists(f.tasks / "empty"));
  // One migrated task is not enough: the two skips alone keep the backup from being made.
  EXPECT_FALSE(fs::exists(f.backup));
}

TEST(MigrateLegacyTasks, AllMigrated) {
  MigrationFixture f;
  const MigrationReport report = f.run(kTwoTasks);
  EXPECT_EQ(report.migrated, (std::vector<std::string>{"photos", "scans"}));
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(read_file(f.backup), kTwoTasks);
  // The `general` values read, defaults included; the tasks are gone.
  EXPECT_EQ(read_file(f.config), "[general]\nworkers = 3\nnotify_default = true\n");

  const Task photos = load_task(f.tasks / "photos");
  EXPECT_EQ(photos.watch, "/in/photos");
  // No output is given in the legacy text, so the watch folder serves as the output too.
  EXPECT_EQ(photos.output, "/in/photos");
  EXPECT_TRUE(photos.enabled);
  // A false that was written stays a set value, while `scans` below, which has no `notify`, must
  // stay unset rather than become false.
  EXPECT_EQ(photos.notify, false);
  EXPECT_FALSE(photos.recursive);
  const Task scans = load_task(f.tasks / "scans");
  EXPECT_FALSE(scans.enabled);
  EXPECT_FALSE(scans.notify.has_value());

  // The expected scripts come from the same translator, so this checks that the right script lands
  // in the right folder, not its wording.
  const LegacyConfig legacy = load_legacy_config(kTwoTasks);
  EXPECT_EQ(read_file(f.tasks / "photos" / "script.lua"), legacy_task_script(legacy.tasks[0]));
  EXPECT_EQ(read_file(f.tasks / "scans" / "script.lua"), legacy_task_script(legacy.tasks[1]));
  EXPECT_EQ(read_file(f.tasks / "photos" / "AI_PROMPT.md"), ai_prompt_guide());
  EXPECT_EQ(scan_tasks(f.data.path()).tasks.size(), 2u);
}

TEST(MigrateLegacyTasks, OneSkipKeepsTheFile) {
  MigrationFixture f;
  const std::string text = std::string(kTwoTasks) +
                           "[[tasks]]\nname = 'bad/name'\nwatch = '/x'\n"
                           "[[tasks]]\nname = 'months'\nwatch = '/m'\n"
                           "[[tasks.rules]]\nactions = [{ type = 'organize', into = '{month}' }]\n";
  const MigrationReport report = f.run(text);
  EXPECT_EQ(report.migrated, (std::vector<std::string>{"photos", "scans"}));
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{
                "bad/name（任务名含非法字符 \"/\": bad/name）",
                "months（模板变量 {month} 无法映射到脚本，请手工改写 into 后重试）"}));
  EXPECT_EQ(read_file(f.config), text);
  EXPECT_FALSE(fs::exists(f.backup));
  EXPECT_FALSE(fs::exists(f.tasks / "months"));
  // Used as a path, `bad/name` would create `bad` with a folder inside, hence the check on the
  // parent.
  EXPECT_FALSE(fs::exists(f.tasks / "bad"));

  // A later run skips what was migrated already and still keeps the file.
  const MigrationReport again = migrate_legacy_tasks(f.config, f.data.path());
  EXPECT_TRUE(again.migrated.empty());
  // Four skips: `photos` and `scans` now have folders, and the two faulty tasks fail as before.
  // The assert stops the test before `front()` is called on an empty list.
  ASSERT_EQ(again.skipped.size(), 4u);
  EXPECT_EQ(again.skipped.front(), "photos（同名任务目录已存在，不覆盖）");
  EXPECT_EQ(read_file(f.config), text);
}

TEST(MigrateLegacyTasks, ExistingTaskFolderIsLeftAlone) {
  MigrationFixture f;
  fs::create_directories(f.tasks / "photos");
  write_file(f.tasks / "photos" / "script.lua", "-- mine\n");
  // A plain file blocks the name just as a folder does.
  write_file(f.tasks / "scans", "a file in the way");
  const MigrationReport report = f.run(kTwoTasks);
  EXPECT_TRUE(report.migrated.empty());
  EXPECT_EQ(report.skipped, (std::vector<std::string>{"photos（同名任务目录已存在，不覆盖）",
                                                      "scans（同名任务目录已存在，不覆盖）"}));
  EXPECT_EQ(read_file(f.tasks / "photos" / "script.lua"), "-- mine\n");
  EXPECT_FALSE(fs::exists(f.tasks / "photos" / "task.toml"));
  EXPECT_EQ(read_file(f.tasks / "scans"), "a file in the way");
  EXPECT_EQ(read_file(f.config), kTwoTasks);
}

TEST(MigrateLegacyTasks, ReadAndParseFailures) {
  MigrationFixture f;
  try {
    // Called without `run`, so the config does not exist. `FAIL()` returns from the test rather
    // than throwing, so the handler below cannot swallow it.
    migrate_legacy_tasks(f.config, f.data.path());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(),
              "读取配置失败: " + f.config.string() + ": No such file or directory (os error 2)");
  }
  // The file is read as text: bytes that are not UTF-8 fail the reading, not the parsing.
  try {
    f.run("[general]\nworkers = 2 # \xff\n");
    FAIL();
  } catch (const Error& e) {
    ASSERT_FALSE(e.chain().empty());
    EXPECT_EQ(e.chain().front(), "读取配置失败: " + f.config.string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
  try {
    // A missing field rejects the whole file, unlike an unusable value, which skips just its own
    // task.
    f.run("[[tasks]]\nname = 'n'\n");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "配置解析失败: " + f.config.string() +
                            ": missing field `watch` for key `tasks[0]` at line 1, column 1");
  }
  EXPECT_FALSE(fs::exists(f.tasks));
}

TEST(MigrateLegacyTasks, FailedStepStopsBeforeTheRewrite) {
  {
    MigrationFixture f;
    write_file(f.tasks, "in the way");
    try {
      f.run(kTwoTasks);
      FAIL();
    } catch (const Error& e) {
      ASSERT_FALSE(e.chain().empty());
      EXPECT_EQ(e.chain().front(), "创建任务目录失败: " + f.tasks.string());
    }
    EXPECT_EQ(read_file(f.config), kTwoTasks);
  }
  {
    MigrationFixture f;
    // The folder is given content so that a file cannot simply take its place. Both tasks are
    // valid, so no skip keeps the run from reaching the backup.
    fs::create_directories(f.backup / "inside");
    try {
      f.run(kTwoTasks);
      FAIL();
    } catch (const Error& e) {
      ASSERT_FALSE(e.chain().empty());
      EXPECT_EQ(e.chain().front(), "备份配置失败: " + f.backup.string());
    }
    // Without its backup the file keeps its legacy tasks.
    EXPECT_EQ(read_file(f.config), kTwoTasks);
  }
}

TEST(MigrateLegacyTask, ReasonsBeforeAnythingIsWritten) {
  TempDir data;
  LegacyTask task;
  task.watch = "/w";
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"  ", "任务名不能为空"},
      {"..", "任务名不能是 \".\" 或 \"..\""},
      {"a:b", "任务名含非法字符 \":\": a:b"},
  };
  // The reason comes back bare; the whole-file migration puts the task name in front and the
  // reason in brackets.
  for (const auto& c : cases) {
    task.name = c.name;
    EXPECT_EQ(migrate_legacy_task(task, data.path()), c.reason);
  }
  EXPECT_FALSE(fs::exists(data.path() / "tasks"));

  // A link at the task's path counts as present even when it leads nowhere.
  fs::create_directories(data.path() / "tasks");
  // `fs::exists` follows links and would report false here, so the check has to look at the link
  // itself. Otherwise the migration could write through it to `nowhere`.
  fs::create_symlink(data.path() / "nowhere", data.path() / "tasks" / "linked");
  task.name = "linked";
  EXPECT_EQ(migrate_legacy_task(task, data.path()), "同名任务目录已存在，不覆盖");
  EXPECT_FALSE(fs::exists(data.path() / "nowhere"));

  // A plain file where the tasks folder should be.
  write_file(data.path() / "blocked", "");
  // The file is passed as the data folder, so creating `blocked/tasks` fails. Here the system
  // error becomes the returned reason and is not thrown.
  task.name = "t";
  EXPECT_EQ(migrate_legacy_task(task, data.path() / "blocked"),
            "创建任务目录失败: Not a directory (os error 20)");

  task.name = "fine";
  // No value means success, even for a task without rules.
  EXPECT_EQ(migrate_legacy_task(task, data.path()), std::nullopt);
  EXPECT_TRUE(fs::exists(data.path() / "tasks" / "fine" / "AI_PROMPT.md"));
}

}  // namespace
}  // namespace tw
