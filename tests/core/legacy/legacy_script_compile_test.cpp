#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/legacy/legacy_config.hpp"
#include "core/legacy/legacy_script.hpp"
#include "core/script/action_plan.hpp"
#include "core/script/file_info.hpp"
#include "core/script/run_on_file.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task_files.hpp"
#include "imaging/output_format.hpp"
#include "legacy_script_cases.hpp"
#include "tests/fixtures_dir.hpp"

namespace tw {
namespace {

// Whatever a legacy task holds, its generated script must load in the sandbox.
TEST(LegacyScript, EveryGeneratedScriptCompiles) {
  for (const ScriptCase& c : legacy_script_cases()) {
    const std::string script = legacy_task_script(c.task);
    try {
      compile_script(script);
    } catch (const Error& e) {
      ADD_FAILURE() << c.what << ": " << e.full() << "\n" << script;
    }
  }
}

TEST(TaskFiles, DefaultScriptCompiles) {
  EXPECT_NO_THROW(compile_script(default_task_script()));
}

// The migrated script hands the engine the same conversion the legacy rule asked for; the two
// records live side by side here, as they do wherever a migration meets the engine.
TEST(LegacyScript, ConvertRuleBecomesTheSameConvertAction) {
  const LegacyConvert legacy{OutputFormat::Avif, 70, 250};
  const LegacyTask task = task_with_rules("t", {rule({}, {LegacyAction(legacy)})});
  FileInfo file;
  file.path = std::string(TIDEWELL_FIXTURES) + "/probe/plain.png";
  file.name = "plain.png";
  file.stem = "plain";
  file.ext = "png";
  const std::optional<ActionPlan> plan = run_on_file(legacy_task_script(task), file);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 2u);
  const auto* convert = std::get_if<ConvertAction>(&plan->front());
  ASSERT_NE(convert, nullptr);
  EXPECT_EQ(convert->format, legacy.format);
  EXPECT_EQ(convert->quality, legacy.quality);
  EXPECT_EQ(convert->max_kb, legacy.max_kb);
  EXPECT_TRUE(std::holds_alternative<SaveAction>(plan->back()));
}

}  // namespace
}  // namespace tw
