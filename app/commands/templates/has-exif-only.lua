-- 模板：has-exif-only（相机原图精选）
-- 只处理带 EXIF 的图（相机、手机原图），网图、截图、聊天图跳过；
-- 转为 AVIF（质量 75），按 相机/年/月 归档。
-- 跳过 avif（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：摄影素材库只收原片。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "avif" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil or not m.has_exif then return nil end -- 不是图片或没有 EXIF
  local camera = (m.camera or "unknown"):gsub("%s+", "-")
  return {
    { op = "convert", format = "avif", quality = 75 },
    { op = "save", dir = camera .. "/" .. string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
