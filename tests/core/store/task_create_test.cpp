/*
 * Covers making a new task: which names are accepted, what is written into its folder, and that an
 * existing entry is left alone. Names go through validate_task_name on their own first, then
 * create_task_dir is run on temporary data folders, including with several threads after the same
 * name. The results are compared with fixture files and read back through load_task. The last test
 * looks at the texts built into the program, which must keep their titles.
 */
#include "core/store/task_create.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/store/task.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"
#include "tests/error_text.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Turns the outcome into a string, with "ok" for an accepted name, so that one table can hold both
// results. A refusal must be a single message without added context.
std::string name_error(std::string_view name) {
  try {
    validate_task_name(name);
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().size(), 1u);
    return e.full();
  }
  return "ok";
}

TEST(ValidateTaskName, Table) {
  struct Case {
    std::string name;
    std::string result;
  };
  // The blank test counts Unicode white space and comes before the character test: the tab in the
  // third row would otherwise be reported as illegal. The dot test compares the exact name, so "
  // .." passes. Among several illegal characters the first is named, as ":" is in "x:y|z". U+009F
  // is still refused as a control character, while U+00A0 is accepted.
  const Case cases[] = {
      {"", "任务名不能为空"},
      {"   ", "任务名不能为空"},
      {"\t\u3000\u0085", "任务名不能为空"},
      {".", "任务名不能是 \".\" 或 \"..\""},
      {"..", "任务名不能是 \".\" 或 \"..\""},
      {" ..", "ok"},
      {". ", "ok"},
      {"...", "ok"},
      {"a/b", "任务名含非法字符 \"/\": a/b"},
      {"x:y|z", "任务名含非法字符 \":\": x:y|z"},
      {"tab\there", "任务名含非法字符 \"\t\": tab\there"},
      // U+0085 is one character (two bytes), refused as a control character.
      {"next\u0085line", "任务名含非法字符 \"\u0085\": next\u0085line"},
      {"del\x7f", "任务名含非法字符 \"\x7f\": del\x7f"},
      {"a|b", "任务名含非法字符 \"|\": a|b"},
      {"c1\u0080", "任务名含非法字符 \"\u0080\": c1\u0080"},
      {"c1\u009f", "任务名含非法字符 \"\u009f\": c1\u009f"},
      {"us\x1f", "任务名含非法字符 \"\x1f\": us\x1f"},
      {"nul" + std::string(1, '\0'),
       "任务名含非法字符 \"" + std::string(1, '\0') + "\": nul" + std::string(1, '\0')},
      {"q\"", "任务名含非法字符 \"\"\": q\""},
      {"a*b", "任务名含非法字符 \"*\": a*b"},
      {"<a>", "任务名含非法字符 \"<\": <a>"},
      {"a>", "任务名含非法字符 \">\": a>"},
      {"why?", "任务名含非法字符 \"?\": why?"},
      {"back\\slash", "任务名含非法字符 \"\\\": back\\slash"},
      {"  padded  ", "ok"},
      {"CON", "ok"},
      {"name.", "ok"},
      {"照片 整理", "ok"},
      {"non\u00a0break", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_error(c.name), c.result) << c.name;
}

std::string fixture(const char* name) {
  return read_file(fs::path(TIDEWELL_FIXTURES) / "task_files" / name);
}

TEST(CreateTaskDir, WritesTheThreeFiles) {
  TempDir data;
  const fs::path dir = create_task_dir(data.path(), "  photos  ", "/in", "/out");
  // The name is used as typed: the spaces around it count neither as a fault nor as something to
  // trim, and they come back from load_task too.
  EXPECT_EQ(dir, data.path() / "tasks" / "  photos  ");
  EXPECT_EQ(read_file(dir / "task.toml"),
            "watch = \"/in\"\noutput = \"/out\"\nenabled = true\nrecursive = false\n");
  EXPECT_EQ(read_file(dir / "script.lua"), fixture("script.lua"));
  EXPECT_EQ(read_file(dir / "AI_PROMPT.md"), fixture("AI_PROMPT.md"));

  const Task task = load_task(dir);
  EXPECT_EQ(task.name, "  photos  ");
  // The written task.toml has no notify line, and its absence must be read as unset rather than as
  // false.
  EXPECT_FALSE(task.notify.has_value());
}

TEST(CreateTaskDir, NeverOverwrites) {
  TempDir data;
  const fs::path tasks = data.path() / "tasks";
  fs::create_directories(tasks / "folder");
  write_file(tasks / "folder" / "keep", "x");
  write_file(tasks / "file", "a plain file");
  // The two directory links and the plain link differ in what following them gives: linked reaches
  // a real folder, dangling reaches nothing, and loop points at itself and cannot be resolved.
  fs::create_directory_symlink(tasks / "folder", tasks / "linked");
  fs::create_symlink(data.path() / "nowhere", tasks / "dangling");
  fs::create_symlink(tasks / "loop", tasks / "loop");

  struct Case {
    const char* name;
    std::string error;
  };
  // The links that lead nowhere do not count as existing tasks, so the refusal comes from the
  // system call that makes the folder, which fails because the name is taken.
  const auto failed = [&](const char* name) {
    return "Failed to create task directory: " + (tasks / name).string() +
           ": File exists (os error 17)";
  };
  const Case cases[] = {
      {"folder", "任务目录已存在: " + (tasks / "folder").string()},
      {"file", "任务目录已存在: " + (tasks / "file").string()},
      {"linked", "任务目录已存在: " + (tasks / "linked").string()},
      // A link that cannot be followed is no task, but it is not replaced either.
      {"dangling", failed("dangling")},
      {"loop", failed("loop")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_text([&] { create_task_dir(data.path(), c.name, "/in", "/out"); }), c.error)
        << c.name;
  EXPECT_EQ(read_file(tasks / "file"), "a plain file");
  // The order of a directory_iterator is unspecified, but keep was the one entry put there, so it
  // must come first.
  EXPECT_EQ(fs::directory_iterator(tasks / "folder")->path().filename(), "keep");
  EXPECT_FALSE(fs::exists(tasks / "folder" / "task.toml"));
  // symlink_status does not follow links, so this shows that nothing at all was created at the
  // place the dangling link points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.path() / "nowhere")));
  EXPECT_EQ(fs::read_symlink(tasks / "dangling"), data.path() / "nowhere");

  try {
    create_task_dir(data.path(), "a/b", "/in", "/out");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.full(), "任务名含非法字符 \"/\": a/b");
  }
}

TEST(CreateTaskDir, RacingCreationsMakeOneTask) {
  TempDir data;
  constexpr int kThreads = 8;
  std::atomic<int> created = 0, refused = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference, which holds because the threads are joined before those objects go
    // away.
    threads.emplace_back([&, i] {
      try {
        create_task_dir(data.path(), "same", "/in" + std::to_string(i), "/out");
        ++created;
      } catch (const Error& e) {
        // A loser must get the same message as a caller who finds the folder already there.
        // Another error is not counted, and the total below then falls short of seven.
        if (e.message().starts_with("任务目录已存在: ")) ++refused;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, kThreads - 1);
}

TEST(CreateTaskDir, ParentCannotBeCreated) {
  TempDir data;
  // A plain file where the tasks folder belongs keeps the parent from being created. The chain
  // then has two parts, the context naming the task folder and the cause.
  write_file(data.path() / "tasks", "in the way");
  try {
    create_task_dir(data.path(), "t", "/in", "/out");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().front(),
              "Failed to create task directory: " + (data.path() / "tasks" / "t").string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

TEST(TaskFiles, GuideKeepsItsTitlesInOrder) {
  const std::string_view guide = ai_prompt_guide();
  const char* titles[] = {
      "# kestrane 任务脚本说明（AI 工具请先完整阅读本文档，再修改 script.lua）\n",
      "\n## 你的职责\n",
      "\n## 执行模型：脚本决策，引擎执行\n",
      "\n## file 对象（on_file 的参数）\n",
      "\n## 宿主 API\n",
      "\n## 操作（返回表中的每一项）\n",
      "\n## 配方骨架\n",
      "\n## 语法约束与自查\n",
  };
  std::size_t at = 0;
  for (const char* title : titles) {
    // The search resumes at the previous title, so a title that has moved ahead of its predecessor
    // is not found. The newlines around a title tie the match to a whole line.
    const std::size_t found = guide.find(title, at);
    ASSERT_NE(found, std::string_view::npos) << title;
    at = found;
  }
  EXPECT_TRUE(guide.starts_with(titles[0]));
  EXPECT_TRUE(default_task_script().starts_with("-- kestrane 任务脚本（默认模板，Lua 5.4）\n"));
}

}  // namespace
}  // namespace tw
