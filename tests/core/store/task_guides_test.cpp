/*
 * Checks the Chinese and English script guides as documents and as code. Two small scanners pull
 * the headings and the Lua blocks out of the Markdown; the headings are compared as whole lists,
 * and fixed phrases are searched for in the full text. The Lua blocks are then compiled and run by
 * the script engine, so an example that stops working fails here. The guides differ on purpose in
 * one recipe, which the expected lists and counts reflect.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task_files.hpp"

namespace tw {
namespace {

// Walks the text line by line and flips in_code at each line that opens or closes a fence, so a
// line starting with "#" inside a code block is not taken for a heading. The text must end with a
// newline, because the next start is computed from the newline just found.
std::vector<std::string> headings(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  bool in_code = false;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line(text.substr(at, end - at));
    if (line.starts_with("```")) in_code = !in_code;
    if (!in_code && line.starts_with("#")) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Returns the bodies between a "```lua" line and the next closing fence, without the fences. Each
// block must be closed, since the end position is used without a check.
std::vector<std::string> lua_blocks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find("```lua\n", at)) != std::string_view::npos) {
    // Skips the seven characters of the opening fence: three backticks, "lua" and the newline.
    at += 7;
    const std::size_t end = text.find("```\n", at);
    out.emplace_back(text.substr(at, end - at));
    // Resuming at the closing fence is enough to move on, because a fence followed directly by a
    // newline does not match the opening pattern.
    at = end;
  }
  return out;
}

TEST(TaskScriptGuides, HeadingsInOrder) {
  // Comparing whole lists catches a missing, added, renamed or reordered heading alike. The
  // Chinese guide has four recipes and the English one three, without the scaling recipe.
  EXPECT_EQ(headings(ai_prompt_guide()),
            (std::vector<std::string>{
                "# kestrane 任务脚本说明（AI 工具请先完整阅读本文档，再修改 script.lua）",
                "## 你的职责",
                "## 执行模型：脚本决策，引擎执行",
                "## file 对象（on_file 的参数）",
                "## 宿主 API",
                "## 操作（返回表中的每一项）",
                "## 配方骨架",
                "### 1. 按拍摄日期分目录",
                "### 2. 按最小尺寸过滤（宽小于 1000 跳过）",
                "### 3. 横竖图分目录",
                "### 4. 缩放到平台限制（scale）",
                "## 语法约束与自查",
            }));
  EXPECT_EQ(headings(ai_prompt_guide_en()),
            (std::vector<std::string>{
                "# kestrane Task Script Guide (AI tools: read this document fully before editing "
                "script.lua)",
                "## Your Role",
                "## Execution Model: Script Decides, Engine Acts",
                "## The file Object (argument of on_file)",
                "## Host API",
                "## Operations (each item of the returned list)",
                "## Recipe Skeletons",
                "### 1. Organize by shooting date",
                "### 2. Filter by minimum size (skip width < 1000)",
                "### 3. Split landscape / portrait",
                "## Syntax Constraints & Self-check",
            }));
}

TEST(TaskScriptGuides, FixedPartsInBothLanguages) {
  struct Case {
    std::string_view guide;
    std::vector<std::string> parts;
  };
  // Phrases expected in both guides, mostly code and names that stay the same in either language.
  // The last entry is the exception: it contains an English "and", and the lambda below swaps it
  // for the Chinese wording.
  const std::vector<std::string> common = {
      "`if file.ext == \"webp\" then return nil end`",
      "io/os/require/load/dofile",
      "`<watch>/_originals/`",
      "`<watch>/_kestrane_failed/`",
      "`kestrane.probe(path)`",
      "`kestrane.log(msg)`",
      "`kestrane.now()`",
      "`{ y, m, d, h, mi, s }`",
      "`date = { y, m, d }`",
      "5..=8",
      "\"Canon Canon EOS R5\"",
      "`(m.camera or \"unknown\"):gsub(\"%s+\", \"-\")`",
      "| `file.path` |",
      "| `file.name` |",
      "| `file.stem` |",
      "| `file.ext` |",
      "| `file.size` |",
      "`dir = string.format(\"%04d/%02d\", m.date.y, m.date.m)`",
      "\"_originals\" and \"_kestrane_failed\"",
  };
  // Builds the full list for one guide from a copy of the common one. The replacement goes by
  // position, so the phrase about the two reserved folders must stay last in common; a new entry
  // belongs before it.
  const auto with = [&](std::vector<std::string> extra, bool zh) {
    std::vector<std::string> all = common;
    if (zh) all.back() = "\"_originals\" 与 \"_kestrane_failed\"";
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {ai_prompt_guide(), with({"⚠️ 防产物回流：",
                                "`{ op = \"convert\", format = \"webp\"|\"avif\", quality = "
                                "1..100, max_kb = 整数|nil }`\n",
                                "`{ op = \"scale\", max_edge = 整数|nil, max_width = 整数|nil, "
                                "max_height = 整数|nil }`\n",
                                "`{ op = \"save\", dir = 字符串|nil, name = 字符串|nil }`\n",
                                "`{ op = \"scale\", max_edge = 1500 }`（电商主图长边限制）",
                                "-- 最长边 ≤1500，等比只缩不放", "-- EXIF 旋转",
                                "\"kestrane task validate <任务名>\""},
                               true)},
      {ai_prompt_guide_en(), with({"IMPORTANT — Anti-recursion:",
                                   "`{ op = \"convert\", format = \"webp\"|\"avif\", quality = "
                                   "1..100, max_kb = integer|nil }`\n",
                                   "`{ op = \"scale\", max_edge = integer|nil, max_width = "
                                   "integer|nil, max_height = integer|nil }`\n",
                                   "`{ op = \"save\", dir = string|nil, name = string|nil }`\n",
                                   "-- EXIF rotation", "\"kestrane task validate <task-name>\""},
                                  false)},
  };
  for (const Case& c : cases) {
    for (const std::string& part : c.parts)
      EXPECT_NE(c.guide.find(part), std::string_view::npos) << part;
    // The final newline is also what headings and lua_blocks depend on when they look for the ends
    // of lines and fences.
    EXPECT_TRUE(c.guide.ends_with("\n"));
    EXPECT_EQ(c.guide.find('\r'), std::string_view::npos);
  }
  // The scaling limit belongs to the recipe that the Chinese guide alone has, so it must not turn
  // up in the English text.
  EXPECT_EQ(ai_prompt_guide_en().find("max_edge = 1500"), std::string_view::npos);
}

// The recipes are working scripts of the sandbox, not just prose.
TEST(TaskScriptGuides, RecipesRunInTheSandbox) {
  // The path does not exist, so the recipes can run without an image fixture.
  const FileInfo missing{"/nonexistent/a.jpg", "a.jpg", "a", "jpg", 10};
  for (const auto& [guide, count] :
       {std::pair{ai_prompt_guide(), 4u}, std::pair{ai_prompt_guide_en(), 3u}}) {
    const auto blocks = lua_blocks(guide);
    // Without this count a guide in which no block was recognised would pass, since the loop below
    // would have nothing to run.
    EXPECT_EQ(blocks.size(), count);
    for (const std::string& block : blocks) {
      SCOPED_TRACE(block);
      // Compiling separately tells a syntax error in a recipe apart from a failure while it runs.
      EXPECT_NO_THROW(compile_script(block));
      // Probing a missing file gives nil, which every recipe answers by skipping.
      EXPECT_EQ(run_on_file(block, missing), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tw
