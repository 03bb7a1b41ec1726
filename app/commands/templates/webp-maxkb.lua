-- 模板：webp-maxkb（硬体积达标）
-- 转为 WebP，从质量 85 开始，硬上限 500KB：超出时引擎自动降质迭代；
-- 按拍摄年月归档。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：论坛附件、工单系统、邮件等有体积上限的上传场景。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  local m = kestrane.probe(file.path)
  if m == nil then return nil end -- 损坏或不是图片
  return {
    { op = "convert", format = "webp", quality = 85, max_kb = 500 },
    { op = "save", dir = string.format("%04d/%02d", m.date.y, m.date.m) },
  }
end
