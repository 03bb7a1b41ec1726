#pragma once

#include <string>
#include <vector>

#include "core/script/action_plan.hpp"

namespace tw {

// The dry run's description of a plan: one line per operation, in plan order.
std::vector<std::string> plan_lines(const ActionPlan& plan);

// The one line a dry run answers when the script leaves the file alone.
inline constexpr const char* kDryRunSkipLine = "跳过（脚本返回空）";

}  // namespace tw
