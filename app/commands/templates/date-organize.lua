-- 模板：date-organize（仅归档不转码）
-- 不转码、不压缩：按拍摄日期把原文件原样复制到 YYYY/MM/DD 子目录；
-- 原图随后由引擎移入 _originals。不是图片的文件跳过。
-- 适用：手机照片、扫描件、票据截图按日期整理。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "save", dir = string.format("%04d/%02d/%02d", m.date.y, m.date.m, m.date.d) },
  }
end
