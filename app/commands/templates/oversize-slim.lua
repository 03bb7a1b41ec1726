-- 模板：oversize-slim（大图瘦身）
-- 只处理不小于 500KB 的文件：转为 WebP（质量 82，目标 500KB 以内），按拍摄年月归档；
-- 更小的文件原样跳过，避免重复压缩已经压过的图。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：相册目录的长期增量瘦身。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  if file.size < 500 * 1024 then return nil end -- 小图不动
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "convert", format = "webp", quality = 82, max_kb = 500 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
