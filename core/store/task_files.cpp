/*
 * Supplies the fixed texts a new task folder is filled with. The starter script is a literal in
 * the source, while both guides are looked up by name in the embedded table on every call. All of
 * them are handed out as views, so writing or copying the text is left to the caller.
 */
#include "core/store/task_files.hpp"

#include "base/embedded_file.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace embedded {
// The guides, from core/store/guides.
extern const std::span<const EmbeddedFile> task_guides;
}  // namespace embedded

namespace {

std::string_view guide(std::string_view name) {
  const auto text = find_embedded(embedded::task_guides, name);
  // The names come from the functions below, not from a user, so a miss means that the table and
  // those literals disagree; it ends in a panic, not in an Error.
  if (!text) panic("guide not embedded: " + std::string(name));
  return *text;
}

// The ~~ delimiter lets quotes and parentheses stand unescaped, and the text starts right after
// the opening one, so the script has no blank first line. With year 2024 and month 3 the save step
// gives the folder 2024/03.
constexpr std::string_view kDefaultScript = R"~~(-- kestrane 任务脚本（默认模板，Lua 5.4）
-- 本脚本不做任何文件读写，所有写入都由引擎完成；完整说明见同目录的 AI_PROMPT.md。
--
-- 调用约定：每个文件落定（大小不再变化）后，引擎调用一次 on_file(file)。
--   file.path  完整路径
--   file.name  文件名（含扩展名）
--   file.stem  文件名（不含扩展名）
--   file.ext   扩展名，小写，不含点
--   file.size  文件大小（字节）
--
-- 可用的宿主函数：
--   kestrane.probe(path)  读取图片信息，文件损坏或不是图片时返回 nil；返回表的字段：
--     width, height   存储的宽高
--     orientation     EXIF 方向
--     has_exif        是否带 EXIF
--     date            { y, m, d }：优先取 EXIF 拍摄日期，否则取文件修改时间（UTC），从不为 nil
--     camera          相机品牌与型号（文本），没有时为 nil
--   判断横图竖图请比较 width 与 height；orientation 为 5 到 8 时宽高要互换（见 AI_PROMPT.md 配方 3）。
--   kestrane.log(msg)     写一行到运行日志
--   kestrane.now()        当前 UTC 时间：{ y, m, d, h, mi, s }
--
-- 可用的操作（返回列表中的每一项）：
--   { op = "convert", format = "webp" 或 "avif", quality = 1 到 100, max_kb = 整数（可选） }
--   { op = "save", dir = "子目录"（可选，相对输出目录）, name = "文件名主干"（可选） }
--     name 只写主干，扩展名由引擎按当前结果补上。
--
-- 返回 nil 或空表 = 跳过该文件；脚本抛出错误 = 该文件进入失败通道。
--
-- ⚠ 警告：输出目录位于监视目录之内（尤其两者是同一目录）时，脚本必须用 file.ext
--   过滤掉已是目标格式的文件（例如转 WebP 时只处理 ext 不是 "webp" 的文件），
--   否则结果会再次落进监视目录，引发无休止的循环处理。

function on_file(file)
  local m = kestrane.probe(file.path)
  if m == nil then return nil end
  return {
    { op = "convert", format = "webp", quality = 80, max_kb = 300 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
)~~";

}  // namespace

std::string_view default_task_script() {
  return kDefaultScript;
}
std::string_view ai_prompt_guide() {
  return guide("ai_prompt_zh.md");
}
std::string_view ai_prompt_guide_en() {
  return guide("ai_prompt_en.md");
}

}  // namespace tw
