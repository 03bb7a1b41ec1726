#include <gtest/gtest.h>

#include "base/error.hpp"
#include "core/legacy/legacy_script.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task_files.hpp"
#include "legacy_script_cases.hpp"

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

}  // namespace
}  // namespace tw
