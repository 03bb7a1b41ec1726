/*
 * Checks how task folders are compared and which tasks are disabled when their folders conflict.
 * Paths are first reduced to keys, lists of lower-cased components, and the rules on reserved
 * folders, outputs and watches are then tested on tables of tasks. Each table row goes through
 * both find_path_violations, for the messages and their order, and validate_task_paths, for the
 * log lines and the disabled names. The last tests cover absolute_path, including a current folder
 * that no longer exists.
 */
#include "core/engine/run/task_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "tests/core/engine/engine_test_support.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// The key is built from the text alone, without looking at the disk. The "#abs" marker keeps
// /photos and photos apart, and bytes that are not UTF-8 become the replacement character U+FFFD.
TEST(PathKey, ComponentsAsWritten) {
  struct Case {
    const char* path;
    PathKey key;
  };
  const Case cases[] = {
      {"/Photos/In", {"#abs", "photos", "in"}},
      {"Photos/In", {"photos", "in"}},
      {"a/../b", {"a", "b"}},  // ".." is dropped, not resolved
      {"./a/./b/", {"a", "b"}},
      {"//a//B", {"#abs", "a", "b"}},
      {".", {}},
      {"", {}},
      {"/ÄÖ/SS", {"#abs", "ÄÖ", "ss"}},  // ASCII letters only
      {"/bad\xff", {"#abs", "bad\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_key(c.path), c.key) << c.path;
}

Task task(std::string name, fs::path watch, fs::path output, bool enabled = true) {
  Task t;
  t.name = std::move(name);
  t.watch = std::move(watch);
  t.output = std::move(output);
  t.enabled = enabled;
  return t;
}

// The messages are a list because their order is checked; the disabled names are a set, since one
// task can be named by several violations.
struct ValidationCase {
  const char* label;
  std::vector<Task> tasks;
  std::vector<std::string> messages;
  std::set<std::string> disabled;
};

TEST(ValidateTaskPaths, FindsEachViolationWithItsMessage) {
  // An output that meets another task's watch disables only the task that owns the output, while
  // overlapping watches disable both tasks. Messages quote the paths as written, not their
  // lower-cased keys. In the last row the reserved-folder pass reports a, the output pass then
  // reports a against b and c against a and b, and the watch pass reports a with b: five messages,
  // three disabled names.
  const ValidationCase cases[] = {
      {"separate folders", {task("a", "/in/a", "/out/a"), task("b", "/in/b", "/out/b")}, {}, {}},
      {"output equals another watch",
       {task("a", "/in/a", "/in/b"), task("b", "/in/b", "/out/b")},
       {"Task [a]: output directory /in/b covers the watch of task [b] at /in/b (anti-recursion)"},
       {"a"}},
      {"output is a parent of another watch",
       {task("a", "/in/a", "/in"), task("b", "/in/b", "/out/b")},
       {"Task [a]: output directory /in covers the watch of task [b] at /in/b (anti-recursion)"},
       {"a"}},
      {"output below another watch",
       {task("a", "/in/a", "/in/b/x"), task("b", "/in/b", "/out/b")},
       {"Task [a]: output directory /in/b/x covers the watch of task [b] at /in/b "
        "(anti-recursion)"},
       {"a"}},
      {"output inside its own watch is allowed", {task("a", "/in/a", "/in/a/done")}, {}, {}},
      {"same watch in other letter case",
       {task("a", "/Photos", "/out/a"), task("b", "/photos", "/out/b")},
       {"Tasks [a] and [b] have overlapping watch directories: /Photos"},
       {"a", "b"}},
      {"relative and absolute spellings differ",
       {task("a", "photos", "/out/a"), task("b", "/photos", "/out/b")},
       {},
       {}},
      {"dot-dot does not remove the folder before it",
       {task("a", "x/../y", "/out/a"), task("b", "x/y/z", "/out/b")},
       {"Tasks [a] and [b] have overlapping watch directories: x/../y"},
       {"a", "b"}},
      {"brace component stands for any component",
       {task("a", "/in/{id}/cam", "/out/a"), task("b", "/in/7/cam", "/out/b"),
        task("c", "/in/7/other", "/out/c")},
       {"Tasks [a] and [b] have overlapping watch directories: /in/{id}/cam"},
       {"a", "b"}},
      {"reserved folder right below the watch, any case",
       {task("a", "/in", "/in/_Originals"), task("b", "/in2", "/in2/_kestrane_failed/x")},
       {"Task [a]: output directory must not be inside the reserved watch directory "
        "\"_originals\": /in/_Originals",
        "Task [b]: output directory must not be inside the reserved watch directory "
        "\"_kestrane_failed\": /in2/_kestrane_failed/x"},
       {"a", "b"}},
      {"reserved name two levels below is allowed", {task("a", "/in", "/in/x/_originals")}, {}, {}},
      {"a disabled task still counts",
       {task("off", "/in", "/out/off", false), task("on", "/in/sub", "/out/on")},
       {"Tasks [off] and [on] have overlapping watch directories: /in"},
       {"off", "on"}},
      {"three tasks on one folder",
       {task("a", "/in", "/o/a"), task("b", "/in", "/o/b"), task("c", "/in", "/o/c")},
       {"Tasks [a] and [b] have overlapping watch directories: /in",
        "Tasks [a] and [c] have overlapping watch directories: /in",
        "Tasks [b] and [c] have overlapping watch directories: /in"},
       {"a", "b", "c"}},
      {"a watch of '.' nests with nothing", {task("a", ".", "out"), task("b", "in", ".")}, {}, {}},
      {"passes in order, a task named twice",
       {task("a", "/w", "/w/_originals"), task("b", "/w", "/o/b"), task("c", "/x", "/w")},
       {"Task [a]: output directory must not be inside the reserved watch directory "
        "\"_originals\": /w/_originals",
        "Task [a]: output directory /w/_originals covers the watch of task [b] at /w "
        "(anti-recursion)",
        "Task [c]: output directory /w covers the watch of task [a] at /w (anti-recursion)",
        "Task [c]: output directory /w covers the watch of task [b] at /w (anti-recursion)",
        "Tasks [a] and [b] have overlapping watch directories: /w"},
       {"a", "b", "c"}},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> messages;
    for (const PathViolation& v : find_path_violations(c.tasks))
      messages.push_back(v.message);
    EXPECT_EQ(messages, c.messages);

    LogRecorder log;
    // The same tasks go through the second entry point, which must log one error line per
    // violation, in the same order, and return the names of all tasks involved.
    EXPECT_EQ(validate_task_paths(c.tasks, log.sink()), c.disabled);
    std::vector<std::string> expected_lines;
    for (const auto& m : c.messages) {
      expected_lines.push_back("ERROR Path validation violation (task disabled): " + m);
    }
    EXPECT_EQ(log.lines(), expected_lines);
  }
}

// The output of b, /in, equals the watch of a, so the first violation names b alone. The watch
// /in/x lies below /in, so the second names both. The output of b also lies above its own watch,
// which adds no violation.
TEST(ValidateTaskPaths, ViolationNamesTheTasksItDisables) {
  const std::vector<Task> tasks{task("a", "/in", "/o/a"), task("b", "/in/x", "/in")};
  const auto found = find_path_violations(tasks);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].tasks, (std::vector<std::string>{"b"}));
  EXPECT_EQ(found[1].tasks, (std::vector<std::string>{"a", "b"}));
}

TEST(AbsolutePath, JoinsRelativePathsToTheCurrentFolder) {
  EXPECT_EQ(absolute_path("/etc/x"), fs::path("/etc/x"));
  EXPECT_EQ(absolute_path("a/b"), fs::current_path() / "a/b");
}

TEST(AbsolutePath, KeepsThePathWhenTheCurrentFolderIsGone) {
  // Read while the current folder still exists, because it cannot be asked for once that folder is
  // removed.
  const fs::path before = fs::current_path();
  {
    TempDir dir;
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone);
    // With no current folder to join to, the relative path comes back unchanged instead of an
    // exception.
    EXPECT_EQ(absolute_path("a/b"), fs::path("a/b"));
    // The working folder belongs to the whole process, so it is put back before later tests use
    // relative paths. The check above is an EXPECT, so a failure there still reaches this line.
    fs::current_path(before);
  }
}

}  // namespace
}  // namespace tw
