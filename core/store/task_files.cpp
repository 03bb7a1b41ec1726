#include "core/store/task_files.hpp"

namespace tw {

namespace {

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

constexpr std::string_view kAiPromptGuide =
    R"~~(# kestrane 任务脚本说明（AI 工具请先完整阅读本文档，再修改 script.lua）

## 你的职责

- 维护本目录下的 `script.lua`（Lua 5.4），使它实现用户描述的处理逻辑。
- `task.toml`（监视目录、输出目录和各项开关）通常不需要修改。
- 本目录的名称就是任务名，不要修改。

## 执行模型：脚本决策，引擎执行

- 每个文件落定（大小不再变化）后，引擎调用一次 `on_file(file)`。
- 返回 `nil` 或空表：跳过该文件；返回操作列表：引擎按顺序逐项执行。
- 脚本运行在沙箱中：没有文件读写（`io`、`os`、`require`、`load`、`dofile` 都不存在），不能访问网络，也不能无限循环（有指令数和内存上限，超出即视为失败）。
- 所有写入都由引擎完成：原子写入、重名时自动加 "-N" 后缀、为满足目标大小迭代调整质量。
- 任一次保存成功后，引擎会把传入的原文件移入监视目录下的 `_originals`；脚本看不到、也无法阻止这一步。
- 脚本出错或返回的结果无效时，引擎重试一次；仍失败则把文件移入监视目录下的 `_kestrane_failed`，不会影响进程本身。
- ⚠ 防止循环：输出目录位于监视目录之内（尤其两者是同一目录）时，脚本必须用 `file.ext` 过滤掉已是目标格式的文件，否则结果会再次落进监视目录，引发无休止的循环处理。例如转 WebP 时：

```lua
if file.ext == "webp" then return nil end
```

  引擎不会替脚本做这一过滤。

## file 对象（on_file 的参数）

| 字段 | 含义 |
|---|---|
| `path` | 完整路径 |
| `name` | 文件名（含扩展名） |
| `stem` | 文件名（不含扩展名） |
| `ext` | 扩展名，小写，不含点 |
| `size` | 文件大小（字节，整数） |

## 宿主 API

- `kestrane.probe(path)`：读取图片信息；文件损坏或不是图片时返回 `nil`。返回表的字段：
  - `width`、`height`：存储的宽高（未按方向旋转）；
  - `orientation`：EXIF 方向，1 为正常，5 到 8 表示转了四分之一圈（此时显示的宽高互换）；
  - `has_exif`：是否带 EXIF；
  - `date`：`{ y, m, d }`，优先取 EXIF 拍摄日期，否则取文件修改时间（UTC），从不为 `nil`；
  - `camera`：相机品牌与型号，按原样返回，没有为路径做任何清理；用作目录名前请先用 `gsub` 折叠空白等字符，为 `nil` 时回退为 `"unknown"`。
- `kestrane.log(msg)`：写一行到运行日志。
- `kestrane.now()`：当前 UTC 时间，`{ y, m, d, h, mi, s }`。

## 操作（返回表中的每一项）

- 转换：`{ op = "convert", format = "webp", quality = 80, max_kb = 300 }`
  - `format`（"webp" 或 "avif"）和 `quality`（1 到 100）必填；`max_kb` 可选，给出时由引擎搜索满足该大小的质量。
- 缩放：`{ op = "scale", max_edge = 1500 }`
  - `max_edge`、`max_width`、`max_height` 至少给一个，可以组合，取最严格的比例；只缩小，不放大。
  - 缩放后的当前结果是质量 90 的 WebP。典型用法：最长边 1500。
- 保存：`{ op = "save", dir = "2026/05", name = "cover" }`
  - `dir` 相对于输出目录，可以含子目录（如 "2026/05"），不能含 `..`，也不能指向保留目录 `_originals` 和 `_kestrane_failed`；
  - `name` 只写文件名主干，扩展名由引擎按当前结果补上。

## 配方骨架

配方 1：按拍摄日期分目录

```lua
function on_file(file)
  if file.ext == "webp" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end
  return {
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
```

配方 2：跳过宽度不足 1000 像素的图片

```lua
function on_file(file)
  local m = kestrane.probe(file.path)
  if m == nil or m.width < 1000 then return nil end
  return {
    { op = "convert", format = "avif", quality = 70 },
    { op = "save" },
  }
end
```

配方 3：横图、竖图分目录

```lua
function on_file(file)
  if file.ext == "webp" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end
  local w, h = m.width, m.height
  if m.orientation >= 5 and m.orientation <= 8 then w, h = h, w end
  local dir = "portrait"
  if w > h then dir = "landscape" end
  return {
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = dir },
  }
end
```

配方 4：按平台上限缩放

```lua
function on_file(file)
  if file.ext == "webp" then return nil end
  return {
    { op = "scale", max_edge = 1500 },
    { op = "convert", format = "webp", quality = 82 },
    { op = "save" },
  }
end
```

## 语法约束与自查

- 只有 base、table、string、math、utf8 这几个标准库可用。
- 不要使用中文标识符（字符串里写中文没有问题）。
- 脚本在文件之间不保留任何状态：每个文件都在全新的状态中运行。
- 改完后运行 `kestrane task validate <任务名>`，按报告的行号逐一修正，直到它回答 ok。
)~~";

}  // namespace

std::string_view default_task_script() {
  return kDefaultScript;
}
std::string_view ai_prompt_guide() {
  return kAiPromptGuide;
}

}  // namespace tw
