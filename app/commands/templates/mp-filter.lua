-- 模板：mp-filter（高像素精选）
-- 只处理不小于 1200 万像素的图（宽乘高，按 EXIF 方向校正后），截图、缩略图跳过；
-- 转为 AVIF（质量 72），横图进 landscape/，其余（含正方形）进 portrait/。
-- 跳过 avif（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：壁纸、印刷素材库只留高分辨率原片。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "avif" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  local w, h = m.width, m.height
  if m.orientation >= 5 and m.orientation <= 8 then w, h = h, w end -- EXIF 旋转
  if w * h < 12000000 then return nil end -- 像素不足
  local dir = "portrait"
  if w > h then dir = "landscape" end
  return {
    { op = "convert", format = "avif", quality = 72 },
    { op = "save", dir = dir },
  }
end
