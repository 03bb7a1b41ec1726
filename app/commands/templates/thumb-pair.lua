-- 模板：thumb-pair（原图备份 + 缩略图）
-- 先缩到最长边 1600 保存到按拍摄年月的子目录，再缩到 320 保存到 thumb/，
-- 最后把当前结果以 orig 为名存入 backup/。缓冲是线性的：先大后小。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：图库双规格输出、网站缩略图管线。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "scale", max_edge = 1600 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
    { op = "scale", max_edge = 320 },
    { op = "save", dir = "thumb" },
    { op = "save", dir = "backup", name = "orig" },
  }
end
