-- 模板：ecommerce-maxedge（电商主图规格化）
-- 先把最长边缩到 1500 像素以内（只缩不放），再转为 WebP（质量 82），按拍摄年月归档。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：电商、内容平台上传图的统一尺寸。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "scale", max_edge = 1500 }, -- 最长边 ≤1500，等比只缩不放
    { op = "convert", format = "webp", quality = 82 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
