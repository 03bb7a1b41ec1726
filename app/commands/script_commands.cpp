/*
 * Checks, stores and tries out a task's Lua script. Both commands compile the text before going
 * further, so a script that does not compile neither replaces the stored one nor reaches a trial.
 * A trial picks one sample file by the task's watch folder, runs the script on it and answers with
 * the resulting plan as lines of text; the plan itself is not carried out here.
 */
#include "app/commands/script_commands.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/dry_run_sample.hpp"
#include "app/commands/plan_lines.hpp"
#include "app/commands/task_commands.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

void check_compiles(std::string_view source) {
  try {
    compile_script(source);
  } catch (const Error& e) {
    throw e.context("脚本校验失败");
  }
}

ordered_json save_script(const CommandContext& context, const CallArgs& args) {
  const fs::path dir = task_dir(context.data_dir(), args.text("name"));
  const std::string& source = args.text("source");
  // Only a script that compiles may replace the stored one.
  check_compiles(source);
  try {
    write_file_atomic(dir / kScriptName, source);
  } catch (const Error& e) {
    throw Error("写入 script.lua 失败: " + e.full());
  }
  return nullptr;
}

ordered_json dry_run_script(const CommandContext& context, const CallArgs& args) {
  const fs::path data = context.data_dir();
  // A source sent along is tried as it is, without being saved; the stored script is read only
  // when none is sent. The task must exist either way, since its watch folder supplies the sample.
  const std::optional<std::string>& given = args.optional_text("source");
  const std::string source = given ? *given : read_task_script(data, args.text("name"));
  check_compiles(source);
  const Task task = load_task(task_dir(data, args.text("name")));
  const std::optional<fs::path> sample = dry_run_sample(task.watch);
  if (!sample) throw Error("监控目录暂无样例文件，先放一个图片再试跑");
  std::optional<ActionPlan> plan;
  try {
    plan = run_on_file(source, sample_file_info(*sample));
  } catch (const Error& e) {
    throw e.context("试跑失败");
  }
  ordered_json lines = ordered_json::array();
  // No plan means the script passed the file over, which is answered as one fixed line rather than
  // an empty list.
  if (!plan) {
    lines.push_back(kDryRunSkipLine);
    return lines;
  }
  for (std::string& line : plan_lines(*plan))
    lines.push_back(std::move(line));
  return lines;
}

}  // namespace

void register_script_commands(CommandTable& table) {
  table.bind("save_script", save_script);
  table.bind("dry_run_script", dry_run_script);
}

}  // namespace tw
