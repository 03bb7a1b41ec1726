/*
 * Holds the catalogue of script templates from which a task can be created. The texts sit in a
 * table here and the scripts in embedded files; the first call of task_templates() joins the two
 * by id and keeps the result for the rest of the run, and lookups work on that one copy. The JSON
 * form of a template carries its texts but not its script.
 */
#include "app/commands/task_templates.hpp"

#include <string>

#include "base/embedded_file.hpp"
#include "core/log/panic_guard.hpp"

namespace tw {

namespace embedded {
// The scripts, one `<id>.lua` per template, from app/commands/templates.
extern const std::span<const EmbeddedFile> task_template_scripts;
}  // namespace embedded

namespace {

// The views refer to string literals, which last as long as the program, so what is built from a
// row can keep them. An id must be unique, since a lookup stops at the first match, and must name
// a script: `minimal` needs minimal.lua. A category that category_name() does not know is shown by
// its key.
struct Row {
  std::string_view id, category, name, description;
  std::vector<std::string_view> use_cases, tags;
};

// clang-format off
const Row kRows[] = {
    {"webp-default", "compress", "WebP 压缩 + 按月归档",
     "转 WebP（质量 80、目标 ≤300KB），按拍摄年月分目录存放。最常用的通用模板。",
     {"微信/QQ 收到的图、截图定期归档瘦身", "相机/手机照片导出后统一压缩并按月整理", "网站/博客素材预处理：原图进目录，WebP 自动产出"},
     {"WebP", "压缩", "按月归档"}},
    {"minimal", "compress", "最简脚本（入门）",
     "全部图片 → WebP 直接放输出根。展示脚本可以多简单：convert-only，连 save 都不用写。",
     {"第一次上手：先跑通流程", "极简需求：无脑全转 WebP"},
     {"WebP", "入门", "极简"}},
    {"jpg-to-webp", "compress", "只压 JPEG（保护透明与动图）",
     "只转 jpg/jpeg → WebP（质量 80），PNG/GIF/WebP 原样跳过：透明通道与动图零风险。网站素材处理最稳的默认姿势。",
     {"网站/博客配图：相机拍的 JPEG 压缩，UI 截图（PNG）不动", "素材混排目录：不想误伤透明图和 GIF 动图"},
     {"WebP", "仅 JPEG", "透明保护", "动图保护"}},
    {"oversize-slim", "compress", "大图瘦身（小图不动）",
     "只处理原始体积 >500KB 的图片，转 WebP（质量 82、目标 ≤500KB）；小图和已压缩过的图原样跳过。",
     {"相册目录长期增量瘦身：只动真正占空间的", "微信/QQ 接收目录：避免重复压已经压过的小图"},
     {"WebP", "体积阈值", "增量瘦身"}},
    {"webp-maxkb", "compress", "硬体积达标（平台上传）",
     "转 WebP（质量 85 起、硬上限 500KB，引擎自动降质迭代），按拍摄年月归档。为「必须压到 N KB 以内才能传」的场景设计。",
     {"论坛/社区附件、工单系统图片上传前预处理", "邮件附件体积控制"},
     {"WebP", "体积上限", "高起始质量"}},
    {"ecommerce-maxedge", "compress", "电商主图规格化",
     "最长边压到 1500px 内（scale 只缩不放）→ WebP 质量 82 按月归档。平台上传尺寸规格化。",
     {"电商/内容平台上传图统一尺寸", "店铺素材批量规格化"},
     {"WebP", "缩放", "规格化"}},
    {"avif-hires", "compress", "AVIF 高清转码",
     "转 AVIF（质量 70），并跳过宽不足 1000px 的小图，适合保留高清素材。",
     {"网站高性能图片管线：AVIF 体积更小、清晰度更高", "设计素材库瘦身：过滤掉缩略图/截图类小图"},
     {"AVIF", "高清", "小图过滤"}},
    {"smart-webp", "compress", "按尺寸智能分流",
     "大图（≥2MP）走 AVIF 高压缩、小图走 WebP 高质量——一个脚本按条件返回不同操作表。",
     {"照片与截图混进的目录：各走最合适的压缩策略", "对体积和画质都有要求的精细归档"},
     {"AVIF", "WebP", "条件分支"}},
    {"date-organize", "organize", "仅归档不转码",
     "不转码、不压缩，按拍摄年/月/日原样复制归档，原图自动移入 _originals。",
     {"手机照片/微信图片按日期自动整理进相册目录", "扫描件、票据截图等不适合重编码的图片按日归档"},
     {"归档", "按日期分目录", "原样复制"}},
    {"ext-sort", "organize", "格式分流归档（零转码）",
     "不转码，按扩展名把文件分进 png/ jpg/ gif/ webp/ other/ 子目录；混杂目录一键归类，也是动图的安全去处。",
     {"下载/素材目录整理：格式各归各家", "作为转码任务的前置分流：GIF 先进 gif/ 不被静态化"},
     {"归档", "按格式分目录", "原样复制"}},
    {"landscape-portrait", "organize", "横竖图分目录",
     "转 WebP 并按横向/竖向分目录（已正确处理 EXIF 旋转的宽高互换）。",
     {"电商/内容配图整理：横图做封面、竖图做详情", "壁纸库分类：横屏、竖屏分开存放"},
     {"WebP", "横竖分类", "EXIF 校正"}},
    {"camera-organize", "organize", "按相机分目录",
     "转 WebP 后按相机型号分目录（相机名清洗为安全目录名，无 EXIF 归入 unknown）。",
     {"多机位摄影工作流：各机身 SD 卡内容分机器归档", "素材团队按拍摄设备筛选素材"},
     {"WebP", "按相机分目录", "EXIF"}},
    {"has-exif-only", "filter", "相机原图精选",
     "只处理带 EXIF 的图（相机/手机原图），网图、截图、聊天图自动跳过；转 AVIF（质量 75）按相机+年月归档。",
     {"摄影素材库：只收原片，过滤网上下载的参考图", "多设备导入目录：原片走 AVIF 高保真压缩"},
     {"AVIF", "EXIF 过滤", "按相机+日期"}},
    {"mp-filter", "filter", "高像素精选",
     "只处理 ≥12MP（宽×高，EXIF 校正后）的图，转 AVIF（质量 72）按横/竖分目录；截图、缩略图自动跳过。",
     {"壁纸/印刷素材库：只留高分辨率原片", "混合导入目录：高分图与截图混进同一目录时自动分层"},
     {"AVIF", "像素过滤", "横竖分类"}},
    {"dual-output", "multiout", "原图副本 + WebP 双输出",
     "同一张图两个去向：backup/ 留原图副本、输出根出 WebP。展示多 save 顺序执行能力。",
     {"既想要压缩版又不敢删原图的保守归档", "交付场景：给同事压缩版，自己留原图底档"},
     {"WebP", "双输出", "原图备份"}},
    {"dual-format", "multiout", "AVIF + WebP 双格式分发",
     "单输入多输出：同一张图同时产出 AVIF（质量 70，省空间）与 WebP（质量 82，兼容兜底），分别进 avif/、webp/ 子目录。",
     {"图床/CDN 多格式分发：AVIF 给新版浏览器，WebP 兜底老环境", "同一素材多端交付：各平台取走自己支持的格式"},
     {"AVIF", "WebP", "双格式", "多路输出"}},
    {"thumb-pair", "multiout", "原图备份 + 缩略图",
     "根目录出 1600px 标准版、thumb/ 出 320px 缩略图、backup/ 留档。展示 scale 与 save 交替改变缓冲规格（缓冲线性，先大后小）。",
     {"图库双规格输出、网站缩略图管线", "需要「原图 + 预览图」两种规格的场景"},
     {"缩放", "双规格", "缩略图"}},
};
// clang-format on

std::vector<TaskTemplate> build() {
  std::vector<TaskTemplate> rows;
  for (const Row& row : kRows) {
    const auto script =
        find_embedded(embedded::task_template_scripts, std::string(row.id) + ".lua");
    // All rows are checked at the first use of the catalogue, whichever template was asked for, so
    // one missing script shows at once and not only when that template is picked.
    if (!script) panic("template without a script: " + std::string(row.id));
    rows.push_back(
        {row.id, row.category, row.name, row.description, row.use_cases, row.tags, *script});
  }
  return rows;
}

}  // namespace

std::span<const TaskTemplate> task_templates() {
  // Built on the first call, once even when several threads arrive together, and const from then
  // on, so the span and pointers into it stay valid until the program winds down.
  static const std::vector<TaskTemplate> rows = build();
  return rows;
}

// The pointer leads into the shared catalogue and is not the caller's to free. Null means that no
// template has this id, which is compared exactly, case included.
const TaskTemplate* find_task_template(std::string_view id) {
  for (const TaskTemplate& row : task_templates())
    if (row.id == id) return &row;
  return nullptr;
}

std::string_view category_name(std::string_view category) {
  if (category == "compress") return "压缩转码";
  if (category == "organize") return "归档整理";
  if (category == "filter") return "精选过滤";
  if (category == "multiout") return "多路输出";
  // An unknown key comes back as it is. The view then refers to the caller's text, which must
  // outlive it, while the names above are literals.
  return category;
}

nlohmann::ordered_json template_info(const TaskTemplate& row) {
  const auto texts = [](const std::vector<std::string_view>& list) {
    // Starting from array() makes an empty list come out as []; a default-constructed value would
    // be null.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const std::string_view text : list)
      array.push_back(text);
    return array;
  };
  // Each entry is a pair led by a string, which makes the library build an object and not an
  // array; ordered_json keeps the keys in the order written here.
  return nlohmann::ordered_json{
      {"id", row.id},
      {"category", row.category},
      {"category_name", category_name(row.category)},
      {"name", row.name},
      {"description", row.description},
      {"use_cases", texts(row.use_cases)},
      {"tags", texts(row.tags)},
  };
}

}  // namespace tw
