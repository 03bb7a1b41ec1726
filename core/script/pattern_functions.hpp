#pragma once

#include <lua.h>

namespace tw {

// Puts our `find`, `match`, `gmatch` and `gsub` into the state's `string` table in place of
// Lua's. They take the same arguments and give the same results and errors, but match with
// LuaPattern, which calls `check_limits` (with the calling state) every kPatternCheckInterval
// units of work (and a `gmatch` iterator at the start of each step too), and a plain search is
// linear. `check_limits` ends a call by raising a Lua error. Raises Lua errors.
void install_pattern_functions(lua_State* L, lua_CFunction check_limits);

}  // namespace tw
