-- 模板：ext-sort（格式分流归档）
-- 不转码：按扩展名把文件原样复制到 jpg/ jpeg/ png/ gif/ webp/ avif/ 子目录，
-- 其余扩展名进 other/。动图原样保留。
-- 适用：下载目录、素材目录整理；转码任务之前的分流。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  local known = { jpg = true, jpeg = true, png = true, gif = true, webp = true, avif = true }
  local dir = "other"
  if known[file.ext] then dir = file.ext end -- 扩展名已是小写
  return {
    { op = "save", dir = dir },
  }
end
