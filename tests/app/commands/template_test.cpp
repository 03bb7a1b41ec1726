/*
 * Checks the built-in task templates: the table itself, that each script compiles, and what each
 * decides for a given picture. Pictures are forged in memory as PNG headers with optional EXIF,
 * written to a temporary folder and passed to the script through run_on_file. The resulting plan
 * is flattened to one line by describe, so a case is a template id, a file name, the bytes and the
 * expected line. No image is converted; only the decisions are tested.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/task_templates.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "imaging/output_format.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/exif_builder.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Appends the highest byte first, the order PNG uses: 4000 is 0x00000FA0 and goes out as 00 00 0F
// A0. The shift is signed because the loop ends when it reaches -8.
void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(v >> shift));
}

// One PNG chunk: length, type, data, checksum. The length counts the data alone, not the four type
// letters or the checksum.
void chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  put_be32(out, 0);  // the header reader does not check the CRC
}

// What a forged picture claims about itself. Width and height are the stored ones, before the
// orientation is applied.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = 1;
  std::optional<std::string> make = {}, model = {};  // EXIF written when either is given
};

// A PNG header claiming the picture's size, with an eXIf chunk: enough for the probe, which
// reads headers only, so a "4000 x 3000 photo" costs a few bytes.
std::string png(const Picture& p) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, p.width);
  put_be32(ihdr, p.height);
  // The explicit length of 5 is needed because the text holds zero bytes, at which a plain literal
  // would be cut short. With the two sizes it makes the 13 bytes an IHDR must have.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  // An orientation other than 1 also brings in EXIF, and with it the date of May 2026. png({10,
  // 10}) therefore has none and falls back on the file's own time, while png({4000, 3000, 6}) is
  // dated by its EXIF.
  if (p.make || p.model || p.orientation != 1) {
    test::ExifBuilder exif;
    // Entries are added in rising tag order, as a TIFF directory requires, so a new one has to go
    // in its place and not simply at the end.
    std::vector<test::ExifEntry> entries;
    if (p.make) entries.push_back(exif.ascii(0x010F, *p.make));
    if (p.model) entries.push_back(exif.ascii(0x0110, *p.model));
    entries.push_back(exif.shorts(0x0112, {p.orientation}));
    entries.push_back(exif.ascii(0x0132, "2026:05:03 10:00:00"));
    const auto bytes = exif.directory(entries).build();
    chunk(out, "eXIf", std::string(bytes.begin(), bytes.end()));
  }
  chunk(out, "IEND", "");
  return out;
}

// A plan as one line: "convert webp 80 300 | save 2026/05 -", "skip" for none.
std::string describe(const std::optional<ActionPlan>& plan) {
  // No plan and an empty plan differ: the first reads "skip", the second gives an empty line.
  if (!plan) return "skip";
  std::string out;
  for (const Action& action : *plan) {
    if (!out.empty()) out += " | ";
    if (const auto* c = std::get_if<ConvertAction>(&action)) {
      // The size limit is appended only when set, so "convert webp 80 300" has one and "convert
      // webp 80" has none.
      out += std::string("convert ") + (c->format == OutputFormat::WebP ? "webp" : "avif") + " " +
             std::to_string(c->quality) + (c->max_kb ? " " + std::to_string(*c->max_kb) : "");
    } else if (const auto* s = std::get_if<ScaleAction>(&action)) {
      out += "scale " + (s->max_edge ? std::to_string(*s->max_edge) : "-");
    } else if (const auto* s = std::get_if<SaveAction>(&action)) {
      // A dash marks a folder or name the script left out, so "save - -" is a save with neither
      // given.
      out += "save " + s->dir.value_or("-") + " " + s->name.value_or("-");
    }
  }
  return out;
}

class TemplateRun : public ::testing::Test {
 protected:
  // Writes the bytes under the given name, runs the template's script on that file and describes
  // the plan. An unknown id gives a text no case expects, so it shows as a mismatch and not as a
  // crash. Later cases with the same name overwrite the file.
  std::string run(std::string_view id, const std::string& name, const std::string& bytes) {
    const TaskTemplate* row = find_task_template(id);
    if (row == nullptr) return "no template";
    const fs::path path = dir.path() / name;
    write_file(path, bytes);
    // Files without EXIF are dated by their modification time: 2025-01-15.
    const timespec times[2] = {{1736899200, 0}, {1736899200, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    const auto dot = name.rfind('.');
    // Without a dot rfind gives npos, so "README" is wholly the stem and its extension is empty;
    // "photo.JPG" splits into photo and JPG.
    FileInfo file{path_to_text(path), name, name.substr(0, dot),
                  dot == std::string::npos ? "" : name.substr(dot + 1), bytes.size()};
    // Only the extension is lowered; name and stem keep their case. The cast to unsigned char
    // matters because tolower is undefined for negative values.
    for (char& c : file.ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return describe(run_on_file(row->script, file));
  }

  TempDir dir;
};

TEST(TaskTemplates, TableOrderAndShape) {
  const auto rows = task_templates();
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows.front().id, "webp-default");
  EXPECT_EQ(rows.back().id, "thumb-pair");
  std::vector<std::string_view> categories;
  std::set<std::string_view> ids;
  for (const TaskTemplate& row : rows) {
    // A category is noted each time it changes from one row to the next. If its rows were not next
    // to each other it would appear twice, and the comparison with the four expected names would
    // fail.
    if (categories.empty() || categories.back() != row.category) categories.push_back(row.category);
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_GE(row.use_cases.size(), 2u);
    EXPECT_LE(row.use_cases.size(), 3u);
    EXPECT_GE(row.tags.size(), 3u);
    EXPECT_LE(row.tags.size(), 4u);
  }
  EXPECT_EQ(categories,
            (std::vector<std::string_view>{"compress", "organize", "filter", "multiout"}));
  // Lookup is exact: neither another case nor a trailing space is forgiven.
  EXPECT_EQ(find_task_template("Minimal"), nullptr);
  EXPECT_EQ(find_task_template("minimal "), nullptr);
  // A category without a display name is answered with its own id.
  EXPECT_EQ(category_name("elsewhere"), "elsewhere");
  EXPECT_EQ(
      template_info(rows[0]).dump(),
      R"({"id":"webp-default","category":"compress","category_name":"压缩转码",)"
      R"("name":"WebP 压缩 + 按月归档","description":"转 WebP（质量 80、目标 ≤300KB），按拍摄年月分目录存放。最常用的通用模板。",)"
      R"("use_cases":["微信/QQ 收到的图、截图定期归档瘦身","相机/手机照片导出后统一压缩并按月整理","网站/博客素材预处理：原图进目录，WebP 自动产出"],)"
      R"("tags":["WebP","压缩","按月归档"]})");
}

TEST(TaskTemplates, EveryScriptCompilesAndKeepsItsHeader) {
  for (const TaskTemplate& row : task_templates()) {
    SCOPED_TRACE(std::string(row.id));
    // Compiling hands back the same text, so the stored script is also what a new task receives.
    EXPECT_EQ(compile_script(row.script), row.script);
    EXPECT_TRUE(row.script.starts_with("-- 模板：" + std::string(row.id) + "（"));
    EXPECT_NE(row.script.find("\n-- 适用："), std::string_view::npos);
    EXPECT_NE(row.script.find("\n-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate "
                              "<任务名> 自查\n\nfunction on_file(file)\n"),
              std::string_view::npos);
    EXPECT_TRUE(row.script.ends_with("end\n"));
  }
}

// Every script on every sample image of the probe fixtures: each answers a plan that passes
// validation, or skips; none fails.
TEST(TaskTemplates, EveryScriptRunsOnSampleImages) {
  const fs::path samples = fs::path(TIDEWELL_FIXTURES) / "probe";
  std::vector<fs::path> files;
  // The .py files beside the samples are left out; the others all go to the scripts, whether or
  // not they are sound images.
  for (const auto& entry : fs::directory_iterator(samples))
    if (entry.path().extension() != ".py") files.push_back(entry.path());
  // Directory order is unspecified, so sorting keeps the runs and their traces the same from one
  // machine to the next.
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  int plans = 0;
  for (const TaskTemplate& row : task_templates()) {
    for (const fs::path& path : files) {
      SCOPED_TRACE(std::string(row.id) + " " + path.filename().string());
      const std::string name = path.filename().string();
      const auto dot = name.rfind('.');
      const FileInfo file{path_to_text(path), name, name.substr(0, dot), name.substr(dot + 1),
                          fs::file_size(path)};
      std::optional<ActionPlan> plan;
      EXPECT_NO_THROW(plan = run_on_file(row.script, file));
      if (plan) ++plans;
    }
  }
  // With 17 templates and at least 10 files there are 170 runs or more; this keeps the test from
  // passing when nearly all of them skip.
  EXPECT_GT(plans, 100);
}

TEST_F(TemplateRun, DecidesAsDescribed) {
  // Carries EXIF, so its date folders are 2026/05, while files without it fall under 2025/01.
  const Picture photo{4000, 3000, 1, "Canon", "Canon EOS R5"};
  struct Case {
    std::string id, name;
    std::string bytes;
    std::string plan;
  };
  // Pads a small valid PNG with zeros to exactly n bytes, to test limits on file size. n must not
  // be below the size of the bare PNG, or the unsigned subtraction would wrap.
  const auto size = [](std::size_t n) {
    return png({10, 10}) + std::string(n - png({10, 10}).size(), '\0');
  };
  // Several rows sit on either side of a limit: 511999 bytes is skipped and 512000 is converted;
  // 3999 x 3000 is just under 12 million pixels and is skipped, 4000 x 3000 is not. Orientations 6
  // and 8 swap the sides before the script sees them, so 4000 x 3000 with 6 counts as portrait,
  // and 900 x 1600 with 6 is 1600 wide and still skipped. A square picture is "square" for
  // landscape-portrait but goes to portrait in mp-filter.
  const Case cases[] = {
      {"webp-default", "a.jpg", png(photo), "convert webp 80 300 | save 2026/05 -"},
      {"webp-default", "a.webp", png(photo), "skip"},
      {"webp-default", "a.gif", png(photo), "skip"},
      {"webp-default", "notes.txt", "hello", "skip"},
      {"minimal", "a.png", "not even an image", "convert webp 80"},
      {"minimal", "a.webp", png(photo), "skip"},
      {"jpg-to-webp", "a.jpeg", png(photo), "convert webp 80 | save 2026/05 -"},
      {"jpg-to-webp", "a.png", png(photo), "skip"},
      {"oversize-slim", "a.png", size(511'999), "skip"},
      {"oversize-slim", "a.png", size(512'000), "convert webp 82 500 | save 2025/01 -"},
      {"webp-maxkb", "a.png", png(photo), "convert webp 85 500 | save 2026/05 -"},
      {"ecommerce-maxedge", "a.png", png(photo), "scale 1500 | convert webp 82 | save 2026/05 -"},
      {"avif-hires", "a.png", png({4000, 3000, 6}), "convert avif 70 | save - -"},
      {"avif-hires", "a.png", png({900, 1600, 6}), "skip"},
      {"avif-hires", "a.avif", png(photo), "skip"},
      {"smart-webp", "a.png", png({2000, 1000}), "convert avif 70 | save 2025/01 -"},
      {"smart-webp", "a.png", png({1999, 1000, 1, "X"}), "convert webp 90 | save 2026/05 -"},
      {"date-organize", "a.png", png(photo), "save 2026/05/03 -"},
      {"date-organize", "a.txt", "text", "skip"},
      {"ext-sort", "photo.JPG", "x", "save jpg -"},
      {"ext-sort", "photo.jpeg", "x", "save jpeg -"},
      {"ext-sort", "photo.avif", "x", "save avif -"},
      {"ext-sort", "notes.txt", "x", "save other -"},
      {"ext-sort", "README", "x", "save other -"},
      {"landscape-portrait", "a.png", png({4000, 3000, 6}), "convert webp 80 | save portrait -"},
      {"landscape-portrait", "a.png", png({4000, 3000, 1}), "convert webp 80 | save landscape -"},
      {"landscape-portrait", "a.png", png({2000, 2000}), "convert webp 80 | save square -"},
      {"camera-organize", "a.png", png(photo), "convert webp 80 | save Canon-Canon-EOS-R5 -"},
      {"camera-organize", "a.png", png({10, 10}), "convert webp 80 | save unknown -"},
      {"has-exif-only", "a.png", png({10, 10}), "skip"},
      {"has-exif-only", "a.png", png(photo), "convert avif 75 | save Canon-Canon-EOS-R5/2026/05 -"},
      {"mp-filter", "a.png", png({4000, 3000}), "convert avif 72 | save landscape -"},
      {"mp-filter", "a.png", png({3999, 3000}), "skip"},
      {"mp-filter", "a.png", png({3000, 4000, 8}), "convert avif 72 | save landscape -"},
      {"mp-filter", "a.png", png({4000, 4000}), "convert avif 72 | save portrait -"},
      {"dual-output", "a.png", png(photo), "save backup - | convert webp 80 | save 2026/05 -"},
      {"dual-format", "a.png", png(photo),
       "convert avif 70 | save avif - | convert webp 82 | save webp -"},
      {"dual-format", "a.webp", png(photo), "skip"},
      {"thumb-pair", "a.png", png(photo),
       "scale 1600 | save 2026/05 - | scale 320 | save thumb - | save backup orig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.name);
    EXPECT_EQ(run(c.id, c.name, c.bytes), c.plan);
  }
}

}  // namespace
}  // namespace tw
