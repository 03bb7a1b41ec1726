-- 模板：jpg-to-webp（只压 JPEG）
-- 只把 jpg/jpeg 转为 WebP（质量 80），按拍摄年月归档；
-- 其余格式（PNG、GIF、WebP 等）原样跳过，透明通道与动图不受影响。
-- 适用：网站、博客配图，相机 JPEG 压缩而截图不动。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext ~= "jpg" and file.ext ~= "jpeg" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "convert", format = "webp", quality = 80 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
