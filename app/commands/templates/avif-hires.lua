-- 模板：avif-hires（AVIF 高清转码 + 小图过滤）
-- 转为 AVIF（质量 70），结果放进输出目录本身；
-- 存储宽度不足 1000 像素的小图跳过（按存储的宽度判断，不考虑 EXIF 旋转）。
-- 跳过 avif（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：网站高性能图片管线、设计素材库瘦身。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "avif" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  if m.width < 1000 then return nil end -- 小图跳过
  return {
    { op = "convert", format = "avif", quality = 70 },
    { op = "save" },
  }
end
