-- 模板：landscape-portrait（横竖图分目录）
-- 转为 WebP（质量 80），按显示方向分进 landscape/ portrait/ square/；
-- EXIF 方向为 5 到 8 时宽高互换。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：横图做封面、竖图做详情；壁纸库分类。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  local w, h = m.width, m.height
  if m.orientation >= 5 and m.orientation <= 8 then w, h = h, w end -- EXIF 旋转
  local dir = "square"
  if w > h then
    dir = "landscape"
  elseif w < h then
    dir = "portrait"
  end
  return {
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = dir },
  }
end
