/*
 * Turns an action plan into the text a dry run shows, with one formatting helper for each kind of
 * action.
 */
#include "app/commands/plan_lines.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "imaging/output_format.hpp"

namespace tw {

namespace {

std::string convert_line(const ConvertAction& convert) {
  // A cap of 500 gives "500KB"; only an absent one reads 不限, so 0 would print as "0KB".
  const std::string cap = convert.max_kb ? std::to_string(*convert.max_kb) + "KB" : "不限";
  return "convert: 转码为 " + std::string(output_format_name(convert.format)) + "，质量 " +
         std::to_string(static_cast<unsigned>(convert.quality)) + "，体积上限 " + cap;
}

std::string scale_line(const ScaleAction& scale) {
  std::string limits;
  // The comma goes before each limit but the first present: edge 800 and height 600 without a
  // width give "最长边≤800，高≤600".
  const auto add = [&](std::string_view label, const std::optional<std::uint32_t>& value) {
    if (!value) return;
    if (!limits.empty()) limits += "，";
    limits += std::string(label) + std::to_string(*value);
  };
  add("最长边≤", scale.max_edge);
  add("宽≤", scale.max_width);
  add("高≤", scale.max_height);
  return "scale: 等比缩放（" + limits + "），只缩不放";
}

std::string save_line(const SaveAction& save) {
  std::string line = "save: 写入输出目录";
  // An empty directory or name is left out just like an absent one.
  if (save.dir && !save.dir->empty()) line += "/" + *save.dir;
  if (save.name && !save.name->empty()) line += "，文件名前缀 " + *save.name;
  return line;
}

}  // namespace

std::vector<std::string> plan_lines(const ActionPlan& plan) {
  std::vector<std::string> lines;
  lines.reserve(plan.size());
  // Save is the fallback branch, and its std::get throws on any other kind, so a new action needs
  // a test of its own before it.
  for (const Action& action : plan) {
    if (const auto* convert = std::get_if<ConvertAction>(&action))
      lines.push_back(convert_line(*convert));
    else if (const auto* scale = std::get_if<ScaleAction>(&action))
      lines.push_back(scale_line(*scale));
    else
      lines.push_back(save_line(std::get<SaveAction>(action)));
  }
  return lines;
}

}  // namespace tw
