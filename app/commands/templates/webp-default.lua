-- 模板：webp-default（WebP 压缩 + 按拍摄年月归档）
-- 转为 WebP（质量 80），引擎自动降质，尽量压到 300KB 以内；
-- 按拍摄年月存入输出目录下的 YYYY/MM 子目录。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：聊天图片、截图、手机照片的定期归档瘦身。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "convert", format = "webp", quality = 80, max_kb = 300 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
