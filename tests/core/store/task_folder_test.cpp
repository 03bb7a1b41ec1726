/*
 * Covers how a folder typed by the user or stored in task.toml becomes a path, above all the
 * leading tilde. expand_home replaces the tilde and lets other text through, while
 * entered_task_folder also refuses a result that is not absolute. These tests pass in a fake
 * environment, whereas load_task is tested with the HOME variable of the process.
 */
#include "core/store/task_folder.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/store/task.hpp"
#include "core/store/task_store.hpp"
#include "tests/scoped_env.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

EnvLookup env_with(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TaskFolder, LeadingTildeIsTheHomeFolder) {
  const EnvLookup env = env_with({{"HOME", "/home/u"}});
  // A tilde counts when it is the whole text or is followed by a slash, so "~bob" and "a/~/b" stay
  // as they are. In "~//Pictures" the extra slash has to go: joining "/Pictures" to a path as an
  // absolute part would discard the home folder.
  const std::pair<const char*, const char*> cases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/Pictures/web", "/home/u/Pictures/web"},
      {"~//Pictures", "/home/u/Pictures"},
      {"/srv/~/x", "/srv/~/x"},
      {"~bob/Pictures", "~bob/Pictures"},
      {"~x", "~x"},
      {"a/~/b", "a/~/b"},
      {"Pictures", "Pictures"},
      {"", ""},
  };
  for (const auto& [typed, read] : cases)
    EXPECT_EQ(expand_home(typed, env), fs::path(read)) << typed;
}

TEST(TaskFolder, EnteredFoldersMustEndUpAbsolute) {
  const EnvLookup env = env_with({{"HOME", "/home/u"}});
  struct Case {
    TaskFolder which;
    const char* typed;
    const char* answer;  // the folder, or the refusal
  };
  const Case cases[] = {
      {TaskFolder::watch, "~/in", "/home/u/in"},
      {TaskFolder::output, "/srv/out", "/srv/out"},
      {TaskFolder::watch, "Pictures/in", "输入目录必须是绝对路径或以 ~/ 开头: Pictures/in"},
      {TaskFolder::output, "./out", "输出目录必须是绝对路径或以 ~/ 开头: ./out"},
      {TaskFolder::output, "~bob/out", "输出目录必须是绝对路径或以 ~/ 开头: ~bob/out"},
  };
  for (const Case& c : cases) {
    // Holds either the folder or the refusal, so accepted and refused inputs share one table.
    std::string answer;
    try {
      answer = entered_task_folder(c.which, c.typed, env).native();
    } catch (const Error& e) {
      EXPECT_EQ(e.chain().size(), 1u);
      answer = e.full();
    }
    EXPECT_EQ(answer, c.answer) << c.typed;
  }
}

TEST(TaskFolder, WithoutAUsableHomeTheTildeStaysAndIsRefused) {
  // A relative $HOME is no home; the password database is asked instead, and whatever it
  // says, "~/in" never becomes a relative folder.
  const EnvLookup env = env_with({{"HOME", "relative/home"}});
  const fs::path read = expand_home("~/in", env);
  // The password database differs between machines, so both outcomes are allowed: the text
  // unchanged, or an absolute path ending in "in".
  EXPECT_TRUE(read == fs::path("~/in") || (read.is_absolute() && read.filename() == "in")) << read;
}

TEST(TaskFolder, TaskTomlWrittenByHandTakesTheTildeToo) {
  TempDir home;
  TempDir data;
  // load_task takes no lookup argument, so the variable has to be set in the process itself.
  const ScopedEnv env("HOME", home.path().string());
  const fs::path dir = data.path() / "tasks" / "t";
  fs::create_directories(dir);
  write_file(dir / "task.toml", "watch = \"~/in\"\noutput = \"/srv/out\"\n");
  Task task = load_task(dir);
  EXPECT_EQ(task.watch, home.path() / "in");
  EXPECT_EQ(task.output, fs::path("/srv/out"));
  // A relative folder stored earlier keeps meaning what it meant.
  write_file(dir / "task.toml", "watch = \"in\"\noutput = \"~\"\n");
  task = load_task(dir);
  // Loading does not insist on absolute folders the way entered_task_folder does.
  EXPECT_EQ(task.watch, fs::path("in"));
  EXPECT_EQ(task.output, home.path());
}

}  // namespace
}  // namespace tw
