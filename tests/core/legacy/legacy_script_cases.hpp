#pragma once

// Legacy tasks and the scripts they become, shared by the script tests and the test that
// compiles every generated script.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/legacy/legacy_config.hpp"
#include "imaging/output_format.hpp"

namespace tw {

struct ScriptCase {
  const char* what;
  LegacyTask task;
  std::string body;  // the script after its four header lines
};

inline LegacyAction convert(OutputFormat format, std::uint8_t quality,
                            std::optional<std::uint64_t> max_kb = std::nullopt) {
  return LegacyConvert{format, quality, max_kb};
}

inline LegacyAction organize(std::optional<std::string> into) {
  return LegacyOrganize{std::move(into)};
}

inline LegacyRule rule(LegacyMatch match, std::vector<LegacyAction> actions) {
  return LegacyRule{std::move(match), std::move(actions)};
}

inline LegacyTask task_with_rules(std::string name, std::vector<LegacyRule> rules) {
  LegacyTask task;
  task.name = std::move(name);
  task.watch = "/watch";
  task.rules = std::move(rules);
  return task;
}

inline std::string legacy_script_header(const std::string& name) {
  return "-- 由 `kestrane migrate` 从 kestrane.toml 任务 \"" + name +
         "\" 自动生成。\n-- 可自由编辑；改完用 `kestrane task validate " + name +
         "` 自查。\n-- 宿主 API 与操作说明见同目录 AI_PROMPT.md。\n\n";
}

std::vector<ScriptCase> legacy_script_cases();

}  // namespace tw
