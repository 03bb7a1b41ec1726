/*
 * Drives the task commands by name with JSON arguments, through the fixture's ok and failure
 * helpers, and checks both the answer and what is left on disk. Tests make tasks under
 * data()/tasks, usually with create_task, then change the files there directly to reach states
 * such as a missing script or a task.toml of the wrong type. The asset tests also watch scope(),
 * the list of folders whose files may be opened, which grows as commands and asset requests look
 * at the tasks. Many expected texts are compared whole, so a change in wording, key order or
 * spacing shows up here. Changing a link's owner and mounting need privileges the test process may
 * not have.
 */
#include "app/commands/task_commands.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/commands/asset_scope.hpp"
#include "base/file_io.hpp"
#include "core/store/task.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/core/engine/bindfs_mount.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;

// Adds a ready watch and output folder to the command fixture, and short ways to name and make a
// task. Both folders lie under root(), outside data(), so they are allowed into the asset scope.
class TaskCommands : public CommandTest {
 protected:
  // Both folders exist before each test body runs. Since only existing folders enter the scope, a
  // task made with create() accounts for exactly two entries there; a test that needs a missing
  // folder must name another one.
  TaskCommands() {
    fs::create_directories(root() / "in");
    fs::create_directories(root() / "out");
  }
  std::string in() const { return (root() / "in").string(); }
  std::string out() const { return (root() / "out").string(); }
  // Only computes the path, so it also serves for tasks that must not exist and for files written
  // behind the commands' back.
  fs::path task(const std::string& name) const { return data() / "tasks" / name; }

  // Leaves makeFolders out, so the command answers a bare string with the task's folder; with
  // makeFolders true the answer is an object and this conversion would throw.
  std::string create(const std::string& name) {
    return ok("create_task", {{"name", name}, {"watch", in()}, {"output", out()}})
        .get<std::string>();
  }
};

TEST_F(TaskCommands, ListWithoutTasksFolderIsEmpty) {
  EXPECT_EQ(ok("list_tasks").dump(), "[]");
}

// Tasks are made in the order b, a, c and expected back as a, b, c, so the list is sorted by name
// and not by creation. A task whose script is broken or gone is still listed, with the problem in
// script_status; only entries that cannot be loaded as tasks drop out.
TEST_F(TaskCommands, ListSummarisesEveryLoadableTask) {
  create("b");
  create("a");
  write_file(task("b") / "script.lua", "-- one\n-- two\nfunction on_file(file\n");
  create("c");
  fs::remove(task("c") / "script.lua");
  fs::create_directories(task("broken"));           // no task.toml
  write_file(data() / "tasks" / "stray.txt", "x");  // not a folder
  ok("set_task_enabled", {{"name", "a"}, {"enabled", false}});

  // An argument the command does not know is ignored, not refused.
  const auto list = ok("list_tasks", {{"ignored", true}});
  ASSERT_EQ(list.size(), 3u);
  // Comparing the dumped text, not the parsed value, also fixes the order of the keys.
  EXPECT_EQ(list[0].dump(), R"({"name":"a","watch":")" + in() + R"(","output":")" + out() +
                                R"(","enabled":false,"recursive":false,"script_status":"ok",)"
                                R"("watch_state":{"state":"folder"}})");
  EXPECT_EQ(list[1]["name"], "b");
  EXPECT_EQ(list[1]["script_status"],
            "syntax error: [string \"script.lua\"]:4: ')' expected near <eof>");
  EXPECT_EQ(list[2]["name"], "c");
  EXPECT_EQ(list[2]["script_status"], "No such file or directory (os error 2)");
  // Every listed task's folders become loadable.
  EXPECT_EQ(scope().folders(),
            (std::vector<fs::path>{fs::canonical(root() / "in"), fs::canonical(root() / "out")}));
}

// Each task's watch folder as the engine will take it: there, not there yet, refused, or on a
// network file system and so listed every few seconds.
TEST_F(TaskCommands, ListTellsWhatBecomesOfEachWatchFolder) {
  const fs::path share_src = root() / "share-src";
  const fs::path share = root() / "share";
  fs::create_directories(share_src);
  fs::create_directories(share);
  std::string why;
  // The mount may not be possible on the machine running the test. The result is then false in a
  // condition, why holds the reason, and the share stays an ordinary folder.
  const auto mounted = BindfsMount::mount(share_src, share, why);
  fs::create_directories(root() / "real");
  fs::create_directory_symlink(root() / "real", root() / "own-link");
  fs::create_directory_symlink(root() / "real", root() / "their-link");
  // lchown changes the link itself; chown would follow it and hand over the folder "real", which
  // own-link also points to. The uid 4242 comes back in the expected refusal text.
  ASSERT_EQ(::lchown((root() / "their-link").c_str(), 4242, 4242), 0);
  write_file(root() / "file", "x");
  struct Case {
    std::string name;
    fs::path watch;
    std::string state;
  };
  // Creation accepts each of these watch folders, even the missing and the refused ones; their
  // state is only told by the list. Without the mount the share row expects what any plain folder
  // gives.
  const Case cases[] = {
      {"folder", root() / "in", R"({"state":"folder"})"},
      {"own-link", root() / "own-link", R"({"state":"folder"})"},
      {"missing", root() / "missing", R"({"state":"missing"})"},
      {"their-link", root() / "their-link",
       R"({"state":"refused","refusal":"Watch folder )" + (root() / "their-link").string() +
           R"( is a symbolic link of another user's (uid 4242), so it is not followed"})"},
      {"file", root() / "file",
       R"({"state":"refused","refusal":"Watch folder )" + (root() / "file").string() +
           R"( is not a folder"})"},
      {"share", share,
       mounted ? R"({"state":"folder","network_seconds":3})" : R"({"state":"folder"})"},
  };
  for (const Case& c : cases)
    ok("create_task", {{"name", c.name}, {"watch", c.watch.string()}, {"output", out()}});
  // The list comes back in name order, not in the order of the cases, so the states are looked up
  // by task name.
  std::map<std::string, std::string> states;
  for (const auto& summary : ok("list_tasks"))
    states[summary["name"].get<std::string>()] = summary["watch_state"].dump();
  for (const Case& c : cases)
    EXPECT_EQ(states[c.name], c.state) << c.name;
  // Skipping comes last so that the other five cases are checked even where the share could not be
  // mounted.
  if (!mounted) GTEST_SKIP() << "the share was not checked: " << why;
}

// Asked to, a creation makes the task's folders that are not there and says which it made, and
// which it could not; anything already standing at a folder's place is left alone. Not asked,
// it makes none and answers the task folder alone.
TEST_F(TaskCommands, CreateMakesTheFoldersThatAreNotThereWhenAsked) {
  // A regular file used as a parent: making file/in beneath it fails with "Not a directory", which
  // is the blocked case.
  write_file(root() / "file", "x");
  // The link's target does not exist, so a check that follows links would call the folder missing,
  // though something already stands at that path.
  fs::create_directory_symlink(root() / "nowhere", root() / "dangling");
  // The made list follows the order watch, then output. It names only the folders asked for:
  // making new/out also needs the parent new, which is not reported.
  struct Case {
    std::string name;
    fs::path watch, output;
    std::vector<fs::path> made;
    std::vector<std::pair<fs::path, std::string>> failed;
  };
  // In the blocked case the watch folder fails but out2 is still made and the command still
  // succeeds, so one folder's failure stops neither the other nor the task.
  const Case cases[] = {
      {"both",
       root() / "new-in",
       root() / "new" / "out",
       {root() / "new-in", root() / "new" / "out"},
       {}},
      {"one", root() / "in", root() / "web", {root() / "web"}, {}},
      {"none", root() / "in", root() / "out", {}, {}},
      {"link", root() / "dangling", root() / "out", {}, {}},
      {"blocked",
       root() / "file" / "in",
       root() / "out2",
       {root() / "out2"},
       {{root() / "file" / "in", "Not a directory (os error 20)"}}},
  };
  for (const char* command : {"create_task", "create_task_from_template"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.name);
      // The command is part of the name because both passes share one data directory, and a second
      // task of the same name would be refused.
      const std::string name = c.name + "-" + command;
      json args = {{"name", name},
                   {"watch", c.watch.string()},
                   {"output", c.output.string()},
                   {"makeFolders", true}};
      if (std::string_view(command) == "create_task_from_template")
        args.update({{"templateId", "minimal"}, {"lang", "en"}});
      const json answer = ok(command, args);
      // Starting from an explicit array makes an empty list compare as []; a default json value
      // would be null and never match.
      json made = json::array();
      for (const fs::path& folder : c.made)
        made.push_back(folder.string());
      json failed = json::array();
      for (const auto& [folder, error] : c.failed)
        failed.push_back({{"folder", folder.string()}, {"error", error}});
      EXPECT_EQ(answer, (json{{"dir", task(name).string()}, {"made", made}, {"failed", failed}}));
      for (const fs::path& folder : c.made)
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
      // Clearing the folders lets the second command find them missing again. fs::remove takes
      // only the last level, so after the first pass the parent new stays and only out has to be
      // made.
      for (const fs::path& folder : c.made)
        fs::remove(folder);
    }
  }
  // The link is still a link and its target was not made through it.
  EXPECT_TRUE(fs::is_symlink(root() / "dangling"));
  EXPECT_FALSE(fs::exists(root() / "nowhere"));

  // With makeFolders false the answer is the same bare string as when the argument is left out.
  EXPECT_EQ(ok("create_task", {{"name", "asked-not"},
                               {"watch", (root() / "later-in").string()},
                               {"output", (root() / "later-out").string()},
                               {"makeFolders", false}}),
            task("asked-not").string());
  EXPECT_FALSE(fs::exists(root() / "later-in"));
  EXPECT_FALSE(fs::exists(root() / "later-out"));
}

// Spaces and tabs around the name and the folders are dropped before use: " a " makes the task
// folder "a". Without a language argument the guide written is ai_prompt_guide(), not the English
// one.
TEST_F(TaskCommands, CreateTrimsAndAnswersThePath) {
  const std::string path =
      ok("create_task", {{"name", " a "}, {"watch", " " + in() + "\t"}, {"output", out()}});
  EXPECT_EQ(path, task("a").string());
  const Task t = load_task(task("a"));
  EXPECT_EQ(t.watch, root() / "in");
  EXPECT_EQ(read_file(task("a") / "AI_PROMPT.md"), ai_prompt_guide());
  EXPECT_EQ(read_file(task("a") / "script.lua"), default_task_script());
}

// Each refusal must come before anything is written. U+3000, the ideographic space, counts as
// blank just as ASCII spaces do, and messages quote the trimmed value: " pics " is reported as
// pics. "~bob/in" is refused because only "~/" is expanded, not another user's home.
TEST_F(TaskCommands, CreateFailures) {
  struct Case {
    json args;
    std::string failure;
  };
  const Case cases[] = {
      {{{"name", "a"}, {"watch", "   "}, {"output", out()}}, "输入目录与输出目录不能为空"},
      {{{"name", "a"}, {"watch", in()}, {"output", "\u3000"}}, "输入目录与输出目录不能为空"},
      {{{"name", "   "}, {"watch", in()}, {"output", out()}}, "任务名不能为空"},
      {{{"name", "a/b"}, {"watch", in()}, {"output", out()}}, "任务名含非法字符 \"/\": a/b"},
      {{{"name", ".."}, {"watch", in()}, {"output", out()}}, "任务名不能是 \".\" 或 \"..\""},
      {{{"name", "a"}, {"watch", " pics "}, {"output", out()}},
       "输入目录必须是绝对路径或以 ~/ 开头: pics"},
      {{{"name", "a"}, {"watch", in()}, {"output", "./web"}},
       "输出目录必须是绝对路径或以 ~/ 开头: ./web"},
      {{{"name", "a"}, {"watch", "~bob/in"}, {"output", out()}},
       "输入目录必须是绝对路径或以 ~/ 开头: ~bob/in"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure("create_task", c.args), c.failure) << c.args;
  // Five of the cases use the valid name "a", and "a/b" would also have made this folder had the
  // slash been let through.
  EXPECT_FALSE(fs::exists(data() / "tasks" / "a"));

  // An existing task folder is reported and not overwritten, even when the arguments are otherwise
  // valid.
  create("dup");
  EXPECT_EQ(failure("create_task", {{"name", "dup"}, {"watch", in()}, {"output", out()}}),
            "任务目录已存在: " + task("dup").string());
}

// The forms suggest "~": it is the home folder in both ways of creating a task, and the
// task.toml written holds the folder itself.
TEST_F(TaskCommands, CreateReadsALeadingTildeAsTheHomeFolder) {
  // The home folder is read from the fixture's environment, so with root() as home "~/in" must
  // become in().
  env_vars["HOME"] = root().string();
  const json template_args = {{"templateId", "minimal"}, {"lang", "en"}};
  for (const char* command : {"create_task", "create_task_from_template"}) {
    SCOPED_TRACE(command);
    const std::string name = std::string("t-") + command;
    // The blanks around the watch folder are trimmed before the tilde is looked at; in the other
    // order " ~/in " would not begin with "~/" and would be refused.
    json args = {{"name", name}, {"watch", " ~/in "}, {"output", "~/out/web"}};
    if (std::string_view(command) == "create_task_from_template") args.update(template_args);
    ok(command, args);
    // The whole file is compared, which shows that no tilde reaches it and that a new task starts
    // enabled and not recursive.
    EXPECT_EQ(read_file(task(name) / "task.toml"), "watch = \"" + in() + "\"\noutput = \"" +
                                                       (root() / "out" / "web").string() +
                                                       "\"\nenabled = true\nrecursive = false\n");
  }
  // Refused before anything is made, template or not.
  EXPECT_EQ(failure("create_task_from_template", {{"name", "r"},
                                                  {"watch", "in"},
                                                  {"output", out()},
                                                  {"templateId", "minimal"},
                                                  {"lang", "en"}}),
            "输入目录必须是绝对路径或以 ~/ 开头: in");
  EXPECT_FALSE(fs::exists(task("r")));
}

TEST_F(TaskCommands, FailedCreationStillWidensTheScope) {
  // A bare folder is enough to make the creation fail, since the name is then taken; the watch and
  // output folders sent with it are added to the scope regardless.
  fs::create_directories(task("dup"));
  failure("create_task", {{"name", "dup"}, {"watch", in()}, {"output", out()}});
  EXPECT_EQ(scope().folders().size(), 2u);
  // Whatever the page sends, only existing folders outside the data directory go in.
  ok("create_task", {{"name", "x"}, {"watch", "/"}, {"output", data().string()}});
  // Fails on its empty output folder, and the watch folder sent with it does not exist, so the
  // count stays at two. The "/" sent just before was not added either: it exists, but it holds the
  // data directory.
  failure("create_task", {{"name", "y"}, {"watch", (root() / "nowhere").string()}, {"output", ""}});
  EXPECT_EQ(scope().folders().size(), 2u);
}

// The first run: the user names folders that do not exist yet, and the engine makes the output
// folder when it first saves. Each request looks at the tasks as they are then.
TEST_F(TaskCommands, AssetRequestsFollowTheTasksAsTheyAreNow) {
  const fs::path watch = root() / "new-in", output = root() / "new-out" / "deeper";
  ok("create_task", {{"name", "first"}, {"watch", watch.string()}, {"output", output.string()}});
  ok("list_tasks");
  // Neither folder exists yet, so both the creation and the list leave the scope empty.
  EXPECT_TRUE(scope().folders().empty());
  // Asks for a file the way a page would and keeps only whether it was opened, not why it was
  // refused.
  const auto open = [&](const fs::path& file) {
    return open_task_asset(host(), data(), file).has_value();
  };
  // The folders appear only now, and no command runs before the requests below, so each request
  // has to read the tasks again by itself.
  fs::create_directories(watch / "_kestrane_failed");
  fs::create_directories(output);
  write_file(watch / "_kestrane_failed" / "bad.jpg", "jpeg");
  write_file(output / "a.webp", "webp");
  write_file(root() / "elsewhere.webp", "webp");
  write_file(data() / "tasks" / "first" / "inside.webp", "webp");

  struct Case {
    const char* what;
    fs::path file;
    bool opened;
  };
  const Case cases[] = {
      {"an output made after the list", output / "a.webp", true},
      {"a quarantined original", watch / "_kestrane_failed" / "bad.jpg", true},
      {"a file outside every task", root() / "elsewhere.webp", false},
      {"a file in the data directory", data() / "tasks" / "first" / "inside.webp", false},
      {"a file that does not exist", output / "none.webp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(open(c.file), c.opened) << c.what;

  // A task made behind the page's back, by hand or by another program, counts as well; a task
  // removed leaves its folders in the scope, which only grows.
  const fs::path other = root() / "other";
  fs::create_directories(other);
  write_file(other / "b.webp", "webp");
  // Saved straight to disk without a command, so nothing but the request itself can bring this
  // folder into the scope.
  Task by_hand;
  by_hand.watch = other;
  by_hand.output = other;
  fs::create_directories(data() / "tasks" / "by-hand");
  save_task_toml(data() / "tasks" / "by-hand", by_hand);
  EXPECT_TRUE(open(other / "b.webp"));
  // Removing the task deletes its folder under data(), not its output, so a.webp is still on disk
  // and still opens.
  ok("remove_task", {{"name", "first"}});
  EXPECT_TRUE(open(output / "a.webp"));
}

// The template supplies the script, and the language chooses the guide placed beside it.
TEST_F(TaskCommands, CreateFromTemplate) {
  const std::string path = ok("create_task_from_template", {{"name", "t"},
                                                            {"watch", in()},
                                                            {"output", out()},
                                                            {"templateId", "minimal"},
                                                            {"lang", "en"}});
  EXPECT_EQ(path, task("t").string());
  const std::string script = read_file(task("t") / "script.lua");
  EXPECT_TRUE(script.starts_with("-- 模板：minimal（"));
  EXPECT_EQ(read_file(task("t") / "AI_PROMPT.md"), ai_prompt_guide_en());

  // Only the exact text "en" gives the English guide; "EN", "zh" and an empty value all get the
  // default one, without an error.
  for (const char* lang : {"EN", "zh", ""}) {
    const std::string name = std::string("t-") + lang;
    ok("create_task_from_template", {{"name", name},
                                     {"watch", in()},
                                     {"output", out()},
                                     {"templateId", "ext-sort"},
                                     {"lang", lang}});
    EXPECT_EQ(read_file(task(name) / "AI_PROMPT.md"), ai_prompt_guide()) << lang;
  }

  // Template ids are case-sensitive, and an unknown one is refused before the task folder is made.
  EXPECT_EQ(failure("create_task_from_template", {{"name", "u"},
                                                  {"watch", in()},
                                                  {"output", out()},
                                                  {"templateId", "Minimal"},
                                                  {"lang", "en"}}),
            "未知模板 id: Minimal（用 kestrane task templates 查看全部）");
  EXPECT_FALSE(fs::exists(task("u")));
  // Both the watch folder and the template id are wrong here; the folder is reported, which fixes
  // the order of the checks.
  EXPECT_EQ(failure("create_task_from_template", {{"name", "u"},
                                                  {"watch", ""},
                                                  {"output", out()},
                                                  {"templateId", "Minimal"},
                                                  {"lang", "en"}}),
            "输入目录与输出目录不能为空");
}

TEST_F(TaskCommands, RemoveDeletesTheFolder) {
  create("a");
  EXPECT_TRUE(ok("remove_task", {{"name", "a"}}).is_null());
  EXPECT_FALSE(fs::exists(task("a")));
  EXPECT_EQ(failure("remove_task", {{"name", "a"}}), "任务不存在: a");
  // Joined to the tasks folder, ".." would name the data directory itself, so the name is checked
  // before anything is deleted.
  EXPECT_EQ(failure("remove_task", {{"name", ".."}}), "任务名不能是 \".\" 或 \"..\"");
  EXPECT_TRUE(fs::exists(data() / "tasks"));
}

// Deleting has to work on the links themselves: for a linked task the link goes and its target
// stays, and a link met inside a task folder is treated the same way.
TEST_F(TaskCommands, RemoveOfALinkedTaskKeepsWhatItPointsTo) {
  create("real");
  fs::create_directories(root() / "elsewhere");
  // A valid task.toml makes the link's target look like a real task.
  write_file(root() / "elsewhere" / "task.toml", "watch = \"/a\"\noutput = \"/b\"\n");
  write_file(root() / "elsewhere" / "keep.txt", "precious");
  fs::create_directory_symlink(root() / "elsewhere", task("linked"));
  // A link inside a task folder is removed, never followed.
  fs::create_directory_symlink(root() / "elsewhere", task("real") / "inner");

  EXPECT_TRUE(ok("remove_task", {{"name", "real"}}).is_null());
  EXPECT_TRUE(ok("remove_task", {{"name", "linked"}}).is_null());
  // symlink_status looks at the link itself; a plain exists() would answer for the folder behind
  // it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(task("linked"))));
  EXPECT_EQ(read_file(root() / "elsewhere" / "keep.txt"), "precious");
}

// A read-only mount stops the deletion even for root, whom permission bits would not hold back.
// Binding the folder onto itself makes it a mount point of its own, so only this task turns
// read-only.
TEST_F(TaskCommands, RemoveFailureOnAReadOnlyMount) {
  create("a");
  if (::mount(task("a").c_str(), task("a").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  // Unmounts on every way out, including the early return of a failed ASSERT, so that the
  // fixture's temporary folder can be deleted afterwards. MNT_DETACH lets go even while something
  // still uses the mount.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{task("a")};
  // Linux ignores the read-only flag on the first bind, so it takes a second call that remounts.
  ASSERT_EQ(::mount(nullptr, task("a").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  const std::string message = failure("remove_task", {{"name", "a"}});
  EXPECT_TRUE(message.starts_with("删除任务目录失败: ")) << message;
  EXPECT_NE(message.find("(os error 30)"), std::string::npos) << message;
}

// Setting a flag loads the task and writes the whole file again: known keys such as notify
// survive, missing ones are filled in with their defaults, and comments and unknown keys such as
// extra are lost.
TEST_F(TaskCommands, SetFlagsRewriteTaskToml) {
  create("a");
  write_file(task("a") / "task.toml",
             "# comment\nwatch = \"/w\"\noutput = \"/o\"\nnotify = false\nextra = 1\n");
  EXPECT_TRUE(ok("set_task_enabled", {{"name", "a"}, {"enabled", false}}).is_null());
  EXPECT_EQ(
      read_file(task("a") / "task.toml"),
      "watch = \"/w\"\noutput = \"/o\"\nenabled = false\nnotify = false\nrecursive = false\n");
  EXPECT_TRUE(ok("set_task_recursive", {{"name", "a"}, {"recursive", true}}).is_null());
  EXPECT_EQ(read_file(task("a") / "task.toml"),
            "watch = \"/w\"\noutput = \"/o\"\nenabled = false\nnotify = false\nrecursive = true\n");

  EXPECT_EQ(failure("set_task_enabled", {{"name", "zz"}, {"enabled", true}}), "任务不存在: zz");
  // A number where a folder is expected makes the load fail, so the flag is not written over a
  // file that could not be understood.
  write_file(task("a") / "task.toml", "watch = 1\n");
  const std::string message = failure("set_task_recursive", {{"name", "a"}, {"recursive", true}});
  EXPECT_TRUE(message.starts_with("Failed to parse task.toml: ")) << message;
  // The task folder still stands, so the failure is about the unreadable file and not that the
  // task does not exist.
  fs::remove(task("a") / "task.toml");
  EXPECT_EQ(failure("set_task_enabled", {{"name", "a"}, {"enabled", true}}),
            "Failed to read " + (task("a") / "task.toml").string() +
                ": No such file or directory (os error 2)");
}

// The flag is set to the value sent, never flipped: sending the value a task already has
// leaves it so, and the file is written again all the same.
TEST_F(TaskCommands, SetFlagsSetTheValueSentWhateverTheTaskHad) {
  create("a");
  struct Case {
    const char* command;
    const char* key;
    // A pointer to the member lets the same loop preset and check either flag.
    bool Task::*flag;
    bool before, sent;
  };
  // Each command gets all four pairs of before and sent. The two where they are equal are the ones
  // a toggle would fail.
  const Case cases[] = {
      {"set_task_enabled", "enabled", &Task::enabled, true, true},
      {"set_task_enabled", "enabled", &Task::enabled, false, false},
      {"set_task_enabled", "enabled", &Task::enabled, true, false},
      {"set_task_enabled", "enabled", &Task::enabled, false, true},
      {"set_task_recursive", "recursive", &Task::recursive, true, true},
      {"set_task_recursive", "recursive", &Task::recursive, false, false},
      {"set_task_recursive", "recursive", &Task::recursive, false, true},
      {"set_task_recursive", "recursive", &Task::recursive, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.before ? " on true" : " on false") + " sending " +
                 (c.sent ? "true" : "false"));
    Task before = load_task(task("a"));
    before.*c.flag = c.before;
    // Writes the starting value directly, so a case does not depend on what the one before it
    // left.
    save_task_toml(task("a"), before);
    // A comment only a rewrite removes.
    write_file(task("a") / "task.toml", "# by hand\n" + read_file(task("a") / "task.toml"));
    EXPECT_TRUE(ok(c.command, {{"name", "a"}, {c.key, c.sent}}).is_null());
    EXPECT_EQ(load_task(task("a")).*c.flag, c.sent);
    EXPECT_FALSE(read_file(task("a") / "task.toml").starts_with("# by hand"));
  }
}

// The script is answered byte for byte, with its CRLF and trailing spaces kept. Bytes that are not
// UTF-8 are refused, not replaced, since the text travels as JSON.
TEST_F(TaskCommands, GetScript) {
  create("a");
  write_file(task("a") / "script.lua", "-- keep\r\n  spaces  ");
  EXPECT_EQ(ok("get_script", {{"name", "a"}}), "-- keep\r\n  spaces  ");
  write_file(task("a") / "script.lua", "bad \xff bytes");
  EXPECT_EQ(failure("get_script", {{"name", "a"}}),
            "读取 script.lua 失败: file is not valid UTF-8");
  fs::remove(task("a") / "script.lua");
  EXPECT_EQ(failure("get_script", {{"name", "a"}}),
            "读取 script.lua 失败: No such file or directory (os error 2)");
  // Names that could lead out of the tasks folder are refused by the name check; the shared prefix
  // shows that the failure comes from there and not from reading a file.
  for (const char* name : {"..", "a/../../x", "c:d"})
    EXPECT_TRUE(failure("get_script", {{"name", name}}).starts_with("任务名")) << name;
}

// The order is fixed, from webp-default to thumb-pair, and the script text is left out of each
// entry.
TEST_F(TaskCommands, ListTemplates) {
  const auto list = ok("list_templates", {{"x", 1}});
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(list[0]["id"], "webp-default");
  EXPECT_EQ(list[16]["id"], "thumb-pair");
  EXPECT_EQ(list[9]["category_name"], "归档整理");
  EXPECT_FALSE(list[0].contains("script"));
}

}  // namespace
}  // namespace tw
