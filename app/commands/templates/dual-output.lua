-- 模板：dual-output（原图副本 + WebP 双输出）
-- 同一张图两个去向：先把原图原样保存到 backup/，
-- 再转为 WebP（质量 80）保存到按拍摄年月的子目录。多个 save 按顺序执行。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：想要压缩版又不敢删原图的保守归档。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "save", dir = "backup" }, -- 原图副本
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
