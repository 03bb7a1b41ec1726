-- 模板：camera-organize（按相机分目录）
-- 转为 WebP（质量 80），按相机型号分目录：相机名里的连续空白换成一个 "-"，
-- 没有 EXIF 相机信息的归入 unknown。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：多机位摄影工作流，各机身素材分开归档。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  local camera = (m.camera or "unknown"):gsub("%s+", "-")
  return {
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = camera },
  }
end
