-- 模板：dual-format（AVIF + WebP 双格式分发）
-- 同一张图同时产出 AVIF（质量 70）与 WebP（质量 82），分别存入 avif/ 与 webp/。
-- 跳过 avif、webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：图床、CDN 多格式分发。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "avif" or file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "convert", format = "avif", quality = 70 },
    { op = "save", dir = "avif" },
    { op = "convert", format = "webp", quality = 82 },
    { op = "save", dir = "webp" },
  }
end
