#pragma once

#include <string>

#include "core/legacy/legacy_config.hpp"

namespace tw {

// The `script.lua` that stands in for a legacy task's rules. Only the first rule counts. A
// folder template naming a variable that has no Lua form throws the skip reason. The task's
// name goes into comment lines, so it must have passed validate_task_name (no line breaks).
std::string legacy_task_script(const LegacyTask& task);

}  // namespace tw
