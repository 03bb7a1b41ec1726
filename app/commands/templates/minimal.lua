-- 模板：minimal（最简脚本）
-- 所有图片转为 WebP（质量 80）。没有写 save：引擎会自动补一次保存，
-- 结果直接放进输出目录本身。
-- 跳过 webp（防止产物回流）与 gif（转码会丢失动画）。
-- 适用：第一次上手，先跑通流程。
-- 沙箱说明见同目录 AI_PROMPT.md；改完用 kestrane task validate <任务名> 自查

function on_file(file)
  if file.ext == "webp" or file.ext == "gif" then return nil end
  return {
    { op = "convert", format = "webp", quality = 80 },
  }
end
