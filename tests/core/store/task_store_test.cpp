/*
 * Covers the path of a task between memory and disk: settings to TOML text, text to task.toml by
 * way of a temporary sibling, and back through load_task and scan_tasks. The writing tests compare
 * exact text and parse it again, so writer and parser are held to the same format. The scanning
 * tests build a folder of good and bad entries and check that the bad ones become warnings without
 * stopping the scan.
 */
#include "core/store/task_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/store/toml_writer.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Fills in just the five stored settings. The name and the folder keep their defaults, because
// parse_task_toml gets text alone and has no folder to derive them from.
Task settings(fs::path watch, fs::path output, bool enabled, bool recursive,
              std::optional<bool> notify) {
  Task t;
  t.watch = std::move(watch);
  t.output = std::move(output);
  t.enabled = enabled;
  t.recursive = recursive;
  t.notify = notify;
  return t;
}

TEST(TaskTomlText, WrittenTextAndRoundTrip) {
  struct Case {
    Task task;
    const char* text;
  };
  const Case cases[] = {
      {settings("/in", "/out", true, false, std::nullopt),
       "watch = \"/in\"\noutput = \"/out\"\nenabled = true\nrecursive = false\n"},
      {settings("/in", "/out", false, true, false),
       "watch = \"/in\"\noutput = \"/out\"\nenabled = false\nnotify = false\nrecursive = true\n"},
      {settings("/in", "/out", true, false, true),
       "watch = \"/in\"\noutput = \"/out\"\nenabled = true\nnotify = true\nrecursive = false\n"},
      {settings("C:\\photos\\\"in\"", "/tab\there/新\x7f", true, false, std::nullopt),
       "watch = \"C:\\\\photos\\\\\\\"in\\\"\"\noutput = \"/tab\\there/新\\u007F\"\n"
       "enabled = true\nrecursive = false\n"},
      {settings("line\nbreak\r\b\f\x01", "", true, false, std::nullopt),
       "watch = \"line\\nbreak\\r\\b\\f\\u0001\"\noutput = \"\"\nenabled = true\nrecursive = "
       "false\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_toml_text(c.task), c.text);
    // The parser must undo the escaping exactly, or a folder with unusual characters would change
    // each time its task is saved.
    EXPECT_EQ(parse_task_toml(task_toml_text(c.task)), c.task) << c.text;
  }
}

TEST(TaskTomlText, QuotesKeysThatAreNotBare) {
  TomlWriter writer;
  writer.table("a b");
  // A bare dot in a TOML key separates nested keys, so this key has to be quoted to remain a
  // single name.
  writer.string("k.e\"y", "v");
  writer.integer("n", -3);
  EXPECT_EQ(writer.text(), "[\"a b\"]\n\"k.e\\\"y\" = \"v\"\nn = -3\n");
}

TEST(SaveTaskToml, WritesThroughATemporarySibling) {
  TempDir dir;
  // The key kept is not a task setting, so it disappears on saving, while enabled and recursive,
  // absent here, are written out with their defaults.
  write_file(dir.path() / "task.toml", "watch = '/old'\noutput = '/o'\nkept = 'no'\n");
  Task task = load_task(dir.path());
  task.notify = false;
  save_task_toml(dir.path(), task);
  EXPECT_EQ(
      read_file(dir.path() / "task.toml"),
      "watch = \"/old\"\noutput = \"/o\"\nenabled = true\nnotify = false\nrecursive = false\n");
  // The sibling is renamed onto task.toml, so none is left after a successful save.
  EXPECT_FALSE(fs::exists(dir.path() / "task.toml.kestrane-tmp"));
  EXPECT_EQ(load_task(dir.path()), task);
}

TEST(SaveTaskToml, Failures) {
  TempDir dir;
  const Task task = settings("/in", "/out", true, false, std::nullopt);
  // The folder does not exist and saving does not create it, so the error already comes from
  // writing the sibling, whose path it names.
  const fs::path missing = dir.path() / "gone";
  try {
    save_task_toml(missing, task);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "Failed to write " + missing.string() +
                            "/task.toml.kestrane-tmp: No such file or directory (os error 2)");
  }
  // task.toml being a folder makes the rename fail.
  fs::create_directories(dir.path() / "task.toml" / "inside");
  try {
    save_task_toml(dir.path(), task);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(), "Failed to finalize " + (dir.path() / "task.toml").string());
  }
  // The written sibling stays where it is.
  EXPECT_EQ(read_file(dir.path() / "task.toml.kestrane-tmp"),
            "watch = \"/in\"\noutput = \"/out\"\nenabled = true\nrecursive = false\n");
  try {
    // TOML text must be UTF-8, so a path holding the byte 0xff cannot be represented and is
    // refused instead of being altered.
    save_task_toml(dir.path(), settings("/in\xff", "/out", true, false, std::nullopt));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "task.toml 序列化失败: path contains invalid UTF-8 characters");
  }
}

TEST(LoadTask, NameAndFaults) {
  TempDir dir;
  const fs::path folder = dir.path() / "照片 整理";
  fs::create_directories(folder);
  write_file(folder / "task.toml", "watch = '/w'\noutput = '/o'\n");
  EXPECT_EQ(load_task(folder).name, "照片 整理");
  // Joining an empty part adds a trailing slash, which leaves the path without a final component;
  // the name must then come from the folder before it.
  EXPECT_EQ(load_task(folder / "").name, "照片 整理");
  // The folder is kept exactly as passed in, even where the name needed a cleaned form.
  EXPECT_EQ(load_task(folder / ".").dir, folder / ".");

  const auto error_of = [](const fs::path& path) { return error_text([&] { load_task(path); }); };
  // The root, a path ending in ".." and the empty path offer no component that could serve as a
  // name, and this is reported before a file is read.
  EXPECT_EQ(error_of("/"), "任务目录缺少名称");
  EXPECT_EQ(error_of(folder / ".."), "任务目录缺少名称");
  EXPECT_EQ(error_of(""), "任务目录缺少名称");

  write_file(folder / "task.toml", "watch = '/w'\noutput = '/o\xff'\n");
  EXPECT_EQ(error_of(folder),
            "Failed to read " + (folder / "task.toml").string() + ": file is not valid UTF-8");
}

// A tasks folder with everything scan_tasks must cope with.
struct TasksFixture {
  TempDir data;
  TempDir elsewhere;
  // Initialised from data, so data must stay declared above it: members are constructed in the
  // order of their declaration.
  fs::path tasks = data.path() / "tasks";

  void task(const fs::path& folder, std::string_view toml) {
    fs::create_directories(folder);
    write_file(folder / "task.toml", toml);
  }

  // Each entry stands for one case: valid tasks whose names differ in case, a missing field, a
  // folder without task.toml, a plain file, a link to a folder, a dangling link, and a name that
  // is not valid UTF-8.
  TasksFixture() {
    fs::create_directories(tasks);
    task(tasks / "b", "watch = '/b'\noutput = '/ob'\n");
    task(tasks / "A", "watch = '/A'\noutput = '/oA'\nnotify = true\n");
    task(tasks / "a", "watch = '/a'\noutput = '/oa'\nrecursive = true\n");
    task(tasks / "broken", "watch = '/w'\n");
    fs::create_directories(tasks / "empty");
    write_file(tasks / "plain.txt", "not a task");
    task(elsewhere.path() / "target", "watch = '/t'\noutput = '/ot'\n");
    fs::create_directory_symlink(elsewhere.path() / "target", tasks / "linked");
    fs::create_symlink(elsewhere.path() / "nowhere", tasks / "dangling");
    task(tasks / "bad\xff", "watch = '/x'\noutput = '/ox'\n");
  }
};

TEST(ScanTasks, ReadsEveryEntryInByteOrder) {
  TasksFixture f;
  const TaskScan scan = scan_tasks(f.data.path());

  std::vector<std::pair<std::string, fs::path>> names;
  for (const Task& t : scan.tasks)
    names.emplace_back(t.name, t.dir);
  // Upper case sorts before lower case in byte order, and "b" before "bad" as its prefix. The
  // invalid byte shows as U+FFFD in the name, while the folder keeps the raw byte so that it can
  // still be opened. A linked task keeps the path of the link, not of its target.
  const std::vector<std::pair<std::string, fs::path>> expected_names = {
      {"A", f.tasks / "A"},           {"a", f.tasks / "a"},
      {"b", f.tasks / "b"},           {"bad\uFFFD", f.tasks / "bad\xff"},
      {"linked", f.tasks / "linked"},
  };
  EXPECT_EQ(names, expected_names);
  EXPECT_EQ(scan.tasks[0].notify, true);
  EXPECT_TRUE(scan.tasks[1].recursive);
  EXPECT_EQ(scan.tasks[4].watch, "/t");

  const std::string tasks = f.tasks.string();
  // The warnings come in the same byte order: broken, dangling, empty, plain.txt. A folder that
  // fails to load is reported with its cause, an entry that is no folder merely as skipped.
  const std::vector<std::string> expected_warnings = {
      "Task [broken]: Failed to parse task.toml: " + tasks +
          "/broken: missing field `output` at line 1, column 1",
      "Non-directory entry under tasks, skipped: " + tasks + "/dangling",
      "Task [empty]: Failed to read " + tasks +
          "/empty/task.toml: No such file or directory (os error 2)",
      "Non-directory entry under tasks, skipped: " + tasks + "/plain.txt",
  };
  EXPECT_EQ(scan.warnings, expected_warnings);
}

TEST(ScanTasks, NoTasksFolder) {
  TempDir data;
  const TaskScan none = scan_tasks(data.path());
  EXPECT_TRUE(none.tasks.empty());
  EXPECT_TRUE(none.warnings.empty());
  // A plain file named tasks is treated like a missing folder, with no tasks and no warning.
  write_file(data.path() / "tasks", "a file");
  const TaskScan file = scan_tasks(data.path());
  EXPECT_TRUE(file.tasks.empty());
  EXPECT_TRUE(file.warnings.empty());
}

}  // namespace
}  // namespace tw
