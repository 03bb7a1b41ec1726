-- 模板：smart-webp（按尺寸智能分流）
-- 不小于 200 万像素的大图转 AVIF（质量 70），其余转 WebP（质量 90）；
-- 两路都按拍摄年月归档。一个脚本按条件返回不同的操作表。
-- 跳过 avif、webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：照片与截图混放的目录。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "avif" or file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  local dir = string.format("%04d/%02d", m.date.y, m.date.m)
  if m.width * m.height >= 2000000 then
    return {
      { op = "convert", format = "avif", quality = 70 },
      { op = "save", dir = dir },
    }
  end
  return {
    { op = "convert", format = "webp", quality = 90 },
    { op = "save", dir = dir },
  }
end
