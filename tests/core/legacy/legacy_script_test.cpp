/*
 * Compares the script generated for each shared legacy case with the expected header plus body, as
 * exact text. It then checks that a template variable with no script form makes generation throw
 * an Error whose message names that variable.
 */
#include "core/legacy/legacy_script.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "legacy_script_cases.hpp"

namespace tw {
namespace {

TEST(LegacyScript, Table) {
  for (const ScriptCase& c : legacy_script_cases())
    EXPECT_EQ(legacy_task_script(c.task), legacy_script_header(c.task.name) + c.body) << c.what;
}

TEST(LegacyScript, TemplateVariablesWithoutLuaFormAreRefused) {
  struct Case {
    const char* into;
    const char* reason;
  };
  const Case cases[] = {
      {"{YYYY}/{MM}", "模板变量 {YYYY} 无法映射到脚本，请手工改写 into 后重试"},
      {"{yyyy}/{month}", "模板变量 {month} 无法映射到脚本，请手工改写 into 后重试"},
      {"{Camera}", "模板变量 {Camera} 无法映射到脚本，请手工改写 into 后重试"},
  };
  for (const auto& c : cases) {
    try {
      legacy_task_script(task_with_rules("t", {rule({}, {organize(c.into)})}));
      // Reached only when no Error was thrown, so a template accepted by mistake fails here and
      // not silently.
      ADD_FAILURE() << c.into;
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), c.reason);
    }
  }
  // A rule after the first is never looked at, so its template cannot be refused.
  EXPECT_NO_THROW(legacy_task_script(
      task_with_rules("t", {rule({}, {organize("a")}), rule({}, {organize("{bad}")})})));
}

}  // namespace
}  // namespace tw
