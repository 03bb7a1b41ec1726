/*
 * Checks the commands that store a task's Lua script and try it out on a sample file. Each test
 * starts with a freshly created task named "t", whose watch and output folders sit under the
 * fixture's root. Scripts go in as JSON arguments, and what comes back is either a value or a
 * failure text, which is compared with literal Chinese or English messages. The trial runs are
 * read through one helper that flattens the answer into a single string, so one comparison covers
 * both the plan lines and the failures. Several tests also look at the disk afterwards, because a
 * refused save must keep the old script and a trial run must leave the sample and the output
 * folder alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/task_templates.hpp"
#include "base/file_io.hpp"
#include "core/store/task_files.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/fixtures_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

using nlohmann::json;

// Reports the sample's record through the plan line: "save: 写入输出目录/path|name|stem|ext|size".
constexpr const char* kEchoScript = R"(
function on_file(file)
  return { { op = "save", dir = table.concat({ file.path, file.name, file.stem, file.ext,
                                               tostring(file.size) }, "|") } }
end
)";

constexpr const char* kBrokenScript = "function on_file(file\n";

class ScriptCommands : public CommandTest {
 protected:
  // The folders are made before the task, and create_task goes through ok(), so every test begins
  // with a task that exists and has a stored script.
  ScriptCommands() {
    fs::create_directories(watch());
    fs::create_directories(root() / "out");
    ok("create_task",
       {{"name", "t"}, {"watch", watch().string()}, {"output", (root() / "out").string()}});
  }
  fs::path watch() const { return root() / "in"; }
  fs::path script() const { return data() / "tasks" / "t" / "script.lua"; }

  // The dry run's lines joined by " / ", or "failed: " and the failure text.
  std::string dry_run(const std::optional<std::string>& source) {
    json args{{"name", "t"}};
    // Without a source the key is left out altogether, not sent as null, and the command then
    // falls back to the stored script.
    if (source) args["source"] = *source;
    const auto answer = call("dry_run_script", args);
    // An empty answer means that no command took the name; it gets its own text so that it cannot
    // be mistaken for a failure of the script.
    if (!answer) return "not handled";
    if (!answer->ok) return "failed: " + answer->value.get<std::string>();
    std::string out;
    for (const auto& line : answer->value) {
      if (!out.empty()) out += " / ";
      out += line.get<std::string>();
    }
    return out;
  }
};

TEST_F(ScriptCommands, SaveStoresTheTextExactlyAsSent) {
  // CRLF line ends and a missing final newline would both show up in the comparison if saving
  // normalised the text.
  const std::string source = "-- saved\r\nfunction on_file(file)\r\n  return nil\r\nend";
  EXPECT_TRUE(ok("save_script", {{"name", "t"}, {"source", source}}).is_null());
  EXPECT_EQ(read_file(script()), source);
  EXPECT_FALSE(fs::exists(atomic_temp_path(script())));
}

TEST_F(ScriptCommands, SaveRefusesWhatDoesNotCompileAndKeepsTheOldScript) {
  const std::string before = read_file(script());
  struct Case {
    std::string name, source, failure;
  };
  // The three refusals for "t" come from different stages: the first text does not parse, the
  // second runs but defines no on_file, and the third never finishes. The loop stands outside any
  // function, so its timeout shows that saving also executes the top level of the script, under an
  // instruction limit.
  const Case cases[] = {
      {"t", kBrokenScript,
       "脚本校验失败: syntax error: [string \"script.lua\"]:2: ')' expected near <eof>"},
      {"t", "x = 1", "脚本校验失败: 脚本缺少全局函数 on_file"},
      {"t", "while true do end",
       "脚本校验失败: runtime error: Script execution timed out (instruction limit exceeded)"},
      // The folder lookup comes first: nothing is compiled for a task that is not there.
      {"nope", kBrokenScript, "任务不存在: nope"},
      {"a/b", kBrokenScript, "任务名含非法字符 \"/\": a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(failure("save_script", {{"name", c.name}, {"source", c.source}}), c.failure);
    EXPECT_EQ(read_file(script()), before);
    EXPECT_FALSE(fs::exists(atomic_temp_path(script())));
  }
  EXPECT_EQ(failure("save_script", {{"name", "t"}}),
            "invalid argument `source` of command `save_script`: missing key");
}

TEST_F(ScriptCommands, SaveThatCannotWriteKeepsTheOldScript) {
  const fs::path task = data() / "tasks" / "t";
  const std::string before = read_file(script());
  std::string why;
  // Binding the task folder onto itself read-only keeps the old script readable while nothing in
  // the folder can be created or replaced. The mount object has to stay in scope until the last
  // check.
  const auto mount = ScopedMount::read_only_bind(task, task, why);
  if (!mount) GTEST_SKIP() << "cannot mount: " << why;
  // The script is valid on purpose, so that the save gets past validation and fails at the write.
  EXPECT_EQ(failure("save_script", {{"name", "t"}, {"source", "function on_file() end"}}),
            "写入 script.lua 失败: Read-only file system (os error 30)");
  EXPECT_EQ(read_file(script()), before);
}

TEST_F(ScriptCommands, DryRunTakesTheFirstRegularFileInByteOrder) {
  struct Case {
    std::vector<std::string> files, folders;
    std::string sample;
  };
  // Byte order places digits before upper case and upper case before lower case: B is 0x42 and a
  // is 0x61, so B.jpg wins over a.jpg, where an order that ignores case would pick a.jpg. In the
  // last case both the underscore folder and the temporary file sort before b.jpg, yet neither is
  // taken.
  const Case cases[] = {
      {{"b.png", "A.jpg"}, {}, "A.jpg"},
      {{"a.jpg", "B.jpg"}, {}, "B.jpg"},
      {{"9.png", "a.png"}, {}, "9.png"},
      // Folders that sort first are passed over, and what is inside them is never chosen.
      {{"0/inner.jpg", "z.jpg"}, {"0", "_originals"}, "z.jpg"},
      {{"_kestrane_failed/x.jpg", "a.jpg.kestrane-tmp", "b.jpg"}, {"_kestrane_failed"}, "b.jpg"},
  };
  for (const Case& c : cases) {
    // The folder is rebuilt for each case, since a file left from the one before could sort first.
    fs::remove_all(watch());
    fs::create_directories(watch());
    for (const auto& folder : c.folders)
      fs::create_directories(watch() / folder);
    for (const auto& file : c.files)
      write_file(watch() / file, "x");
    const std::string line = dry_run(kEchoScript);
    // The bars on both sides pin the match to the name field. In the path field the name follows a
    // slash, and the stem lacks the extension.
    EXPECT_NE(line.find("|" + c.sample + "|"), std::string::npos) << line;
  }
}

TEST_F(ScriptCommands, DryRunFillsTheSampleRecord) {
  // Two dots and upper case show that the stem ends at the last dot and that the extension is
  // lower-cased and loses its dot.
  write_file(watch() / "Photo.Final.JPEG", std::string(1234, 'x'));
  EXPECT_EQ(dry_run(kEchoScript), "save: 写入输出目录/" + (watch() / "Photo.Final.JPEG").string() +
                                      "|Photo.Final.JPEG|Photo.Final|jpeg|1234");

  // A link to a file counts and is measured through the link; a name without extension has an
  // empty stem's counterpart; ill-formed bytes in a name are replaced.
  fs::remove_all(watch());
  fs::create_directories(watch());
  // The target lies outside the watch folder, so the link is the only candidate. A size of 77 can
  // then only come from following it.
  write_file(root() / "target.bin", std::string(77, 'x'));
  fs::create_symlink(root() / "target.bin", watch() / "README");
  EXPECT_EQ(dry_run(kEchoScript),
            "save: 写入输出目录/" + (watch() / "README").string() + "|README|README||77");

  fs::remove(watch() / "README");
  write_file(watch() / "bad\xff.PNG", "x");
  // The path field is built by hand because the replacement applies there too, so the native path
  // with its raw byte would not match.
  EXPECT_EQ(dry_run(kEchoScript), "save: 写入输出目录/" + watch().string() +
                                      "/bad\uFFFD.PNG|bad\uFFFD.PNG|bad\uFFFD|png|1");
  // Unicode lower-casing of the extension.
  fs::remove(watch() / "bad\xff.PNG");
  // Lower-casing limited to ASCII would leave these two letters as they are.
  write_file(watch() / "x.ÄÖ", "x");
  EXPECT_NE(dry_run(kEchoScript).find("|x.ÄÖ|x|äö|1"), std::string::npos);
}

TEST_F(ScriptCommands, DryRunWithoutASample) {
  const std::string none = "failed: 监控目录暂无样例文件，先放一个图片再试跑";
  // Only reserved folders, a temporary file, a link to a folder and a broken link.
  fs::create_directories(watch() / "_originals");
  fs::create_directories(watch() / "_kestrane_failed");
  fs::create_directories(watch() / "sub");
  write_file(watch() / "sub" / "deep.jpg", "x");
  write_file(watch() / "a.jpg.kestrane-tmp", "x");
  // The digits make both links sort ahead of the other entries, so they are met first and still
  // have to be passed over.
  fs::create_directory_symlink(root() / "out", watch() / "0-folder-link");
  fs::create_symlink(root() / "gone.jpg", watch() / "1-broken.jpg");
  EXPECT_EQ(dry_run(kEchoScript), none);
  // A watch folder that does not exist gives the same answer as one without a usable file.
  fs::remove_all(watch());
  EXPECT_EQ(dry_run(kEchoScript), none);
}

TEST_F(ScriptCommands, DryRunFailures) {
  // A sample has to be present, or the runs below could end with the message about a missing
  // sample instead.
  write_file(watch() / "a.jpg", "x");
  // A given source never reads the stored script, so a broken stored one does not matter.
  write_file(script(), kBrokenScript);
  EXPECT_EQ(dry_run(kEchoScript).substr(0, 6), "save: ");
  EXPECT_EQ(
      dry_run(std::nullopt),
      "failed: 脚本校验失败: syntax error: [string \"script.lua\"]:2: ')' expected near <eof>");
  fs::remove(script());
  EXPECT_EQ(dry_run(std::nullopt),
            "failed: 读取 script.lua 失败: No such file or directory (os error 2)");
  EXPECT_EQ(
      dry_run(std::string(kBrokenScript)),
      "failed: 脚本校验失败: syntax error: [string \"script.lua\"]:2: ')' expected near <eof>");

  struct Case {
    std::string source, failure;
  };
  // These scripts all load and define on_file, so the failure carries the trial run prefix and not
  // the validation one. The last script fills a table until the memory limit stops it, which
  // happens before the instruction limit does.
  const Case cases[] = {
      {"function on_file(f) error('boom') end",
       "failed: 试跑失败: runtime error: [string \"script.lua\"]:1: boom"},
      {"function on_file(f) while true do end end",
       "failed: 试跑失败: runtime error: Script execution timed out (instruction limit exceeded)"},
      {"function on_file(f) return { { op = 'move' } } end",
       "failed: 试跑失败: 操作 #1 的 op 非法 \"move\"（仅支持 convert/save/scale）"},
      {"function on_file(f) local t = {} for i = 1, 1e9 do t[i] = i end end",
       "failed: 试跑失败: memory error: not enough memory"},
  };
  // Only the start is compared, so more text may follow the message.
  for (const Case& c : cases)
    EXPECT_EQ(dry_run(c.source).substr(0, c.failure.size()), c.failure) << c.source;

  // Nothing was moved, written or recorded.
  EXPECT_EQ(read_file(watch() / "a.jpg"), "x");
  EXPECT_TRUE(fs::is_empty(root() / "out"));
  EXPECT_FALSE(fs::exists(data() / "history.db"));

  // This is valid TOML with the wrong type for watch. It stays in place for the rest of the test,
  // so checks that need a readable task belong above it.
  write_file(data() / "tasks" / "t" / "task.toml", "watch = 3\n");
  const std::string broken_toml = dry_run(kEchoScript);
  EXPECT_TRUE(broken_toml.starts_with("failed: Failed to parse task.toml: ")) << broken_toml;
  EXPECT_EQ(failure("dry_run_script", {{"name", "nope"}, {"source", kEchoScript}}),
            "任务不存在: nope");
  // The task file of "t" is still broken here, yet the failure names the argument: argument types
  // are checked before the task is loaded.
  EXPECT_EQ(failure("dry_run_script", {{"name", "t"}, {"source", 3}}),
            "invalid argument `source` of command `dry_run_script`: found the integer 3, "
            "expected a string");
}

TEST_F(ScriptCommands, DryRunDescribesEveryKindOfOperation) {
  write_file(watch() / "a.jpg", "x");
  struct Case {
    std::string plan, lines;
  };
  // The cases also fix how missing values read: no max_kb prints as 不限, and an empty dir or name
  // counts as not given. Scale limits come out as edge, width, height, whatever order the script
  // lists them in.
  const Case cases[] = {
      {"nil", "跳过（脚本返回空）"},
      {"{}", "跳过（脚本返回空）"},
      {"{ { op = 'convert', format = 'webp', quality = 80, max_kb = 300 } }",
       "convert: 转码为 webp，质量 80，体积上限 300KB"},
      {"{ { op = 'convert', format = 'avif', quality = 60 } }",
       "convert: 转码为 avif，质量 60，体积上限 不限"},
      {"{ { op = 'scale', max_edge = 2000 } }", "scale: 等比缩放（最长边≤2000），只缩不放"},
      {"{ { op = 'scale', max_width = 1200, max_height = 800 } }",
       "scale: 等比缩放（宽≤1200，高≤800），只缩不放"},
      {"{ { op = 'scale', max_height = 5, max_edge = 7, max_width = 6 } }",
       "scale: 等比缩放（最长边≤7，宽≤6，高≤5），只缩不放"},
      {"{ { op = 'save', dir = '2024/05' } }", "save: 写入输出目录/2024/05"},
      {"{ { op = 'save', dir = '2024', name = 'thumb' } }",
       "save: 写入输出目录/2024，文件名前缀 thumb"},
      {"{ { op = 'save', name = 'thumb' } }", "save: 写入输出目录，文件名前缀 thumb"},
      {"{ { op = 'save', dir = '', name = '' } }", "save: 写入输出目录"},
      {"{ { op = 'save' } }", "save: 写入输出目录"},
      {"{ { op = 'scale', max_edge = 100 }, { op = 'convert', format = 'webp', quality = 1 }, "
       "{ op = 'save', dir = 'x' } }",
       "scale: 等比缩放（最长边≤100），只缩不放 / convert: 转码为 webp，质量 1，体积上限 不限 / "
       "save: 写入输出目录/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dry_run("function on_file(file) return " + c.plan + " end"), c.lines) << c.plan;
}

// Every template on one photo: a JPEG of 4000 x 3000 turned by its EXIF orientation, taken by a
// "Canon EOS 5D" on 2021-07-04, 600,000 bytes long, named with an upper-case extension.
TEST_F(ScriptCommands, DryRunOfEveryTemplateOnAPhoto) {
  std::string photo = read_file(fs::path(TIDEWELL_FIXTURES) / "probe" / "exif.jpg");
  // FF C0 marks the JPEG frame header. After the two marker bytes come two of length and one of
  // precision, so height and width start at offset 5, two bytes each with the high byte first:
  // 0x0BB8 is 3000 and 0x0FA0 is 4000.
  const std::size_t sof = photo.find("\xff\xc0");
  // Going on without the marker would be silent: npos + 5 wraps round to 4, and the replace would
  // overwrite bytes near the start of the file.
  ASSERT_NE(sof, std::string::npos);
  photo.replace(sof + 5, 4, "\x0b\xb8\x0f\xa0");  // height 3000, width 4000
  // The padding goes after the image data, so it changes the file size but not the header fields.
  photo.resize(600'000, '\0');
  write_file(watch() / "IMG_0001.JPG", photo);

  const std::string webp80 = "convert: 转码为 webp，质量 80，体积上限 不限";
  // The values come from the photo: the portrait folders fit 4000 x 3000 turned to 3000 x 4000,
  // the year and month folders its EXIF date, and Canon-EOS-5D its camera name with dashes for
  // spaces.
  const std::map<std::string, std::string> expected = {
      {"webp-default",
       "convert: 转码为 webp，质量 80，体积上限 300KB / save: 写入输出目录/2021/07"},
      {"minimal", webp80},
      {"jpg-to-webp", webp80 + " / save: 写入输出目录/2021/07"},
      {"oversize-slim",
       "convert: 转码为 webp，质量 82，体积上限 500KB / save: 写入输出目录/2021/07"},
      {"webp-maxkb", "convert: 转码为 webp，质量 85，体积上限 500KB / save: 写入输出目录/2021/07"},
      {"ecommerce-maxedge",
       "scale: 等比缩放（最长边≤1500），只缩不放 / convert: 转码为 webp，质量 82，体积上限 不限 / "
       "save: 写入输出目录/2021/07"},
      {"avif-hires", "convert: 转码为 avif，质量 70，体积上限 不限 / save: 写入输出目录"},
      {"smart-webp", "convert: 转码为 avif，质量 70，体积上限 不限 / save: 写入输出目录/2021/07"},
      {"date-organize", "save: 写入输出目录/2021/07/04"},
      {"ext-sort", "save: 写入输出目录/jpg"},
      {"landscape-portrait", webp80 + " / save: 写入输出目录/portrait"},
      {"camera-organize", webp80 + " / save: 写入输出目录/Canon-EOS-5D"},
      {"has-exif-only",
       "convert: 转码为 avif，质量 75，体积上限 不限 / save: 写入输出目录/Canon-EOS-5D/2021/07"},
      {"mp-filter", "convert: 转码为 avif，质量 72，体积上限 不限 / save: 写入输出目录/portrait"},
      {"dual-output", "save: 写入输出目录/backup / " + webp80 + " / save: 写入输出目录/2021/07"},
      {"dual-format",
       "convert: 转码为 avif，质量 70，体积上限 不限 / save: 写入输出目录/avif / convert: 转码为 "
       "webp，质量 82，体积上限 不限 / save: 写入输出目录/webp"},
      {"thumb-pair",
       "scale: 等比缩放（最长边≤1600），只缩不放 / save: 写入输出目录/2021/07 / scale: "
       "等比缩放（最长边≤320），只缩不放 / save: 写入输出目录/thumb / save: "
       "写入输出目录/backup，文件名前缀 orig"},
  };
  // Together with the lookup in the loop, this makes a new template fail here until it has a row
  // of its own.
  ASSERT_EQ(task_templates().size(), expected.size());
  for (const TaskTemplate& row : task_templates()) {
    SCOPED_TRACE(std::string(row.id));
    const auto want = expected.find(std::string(row.id));
    ASSERT_NE(want, expected.end());
    EXPECT_EQ(dry_run(std::string(row.script)), want->second);
  }
  EXPECT_EQ(read_file(watch() / "IMG_0001.JPG"), photo);
  EXPECT_TRUE(fs::is_empty(root() / "out"));
}

}  // namespace
}  // namespace tw
