#pragma once

#include <lua.h>

#include <optional>

#include "core/script/action_plan.hpp"

namespace tw {

// The most operations a plan may hold; the templates use five at most.
inline constexpr lua_Unsigned kMaxPlanOperations = 64;

// Turns the value `on_file` returned (at `index`) into a plan, or nothing for a file the
// script leaves alone. Reads tables raw. Throws Error with the first failing check's message;
// raises Lua's memory error when the state has no room left, and throws the memory error's
// text when the plan's own copies of its texts would pass the script memory limit.
std::optional<ActionPlan> parse_actions(lua_State* L, int index);

}  // namespace tw
