#pragma once

#include <lua.h>

#include <functional>

namespace tw {

// Runs `body` in Lua protected mode with the `nargs` values on top of the stack as its
// arguments (indexes 1..nargs inside `body`). A Lua error comes back as the status, with the
// error object on top. An exception derived from std::exception that `body` throws is caught
// before it reaches Lua (which would swallow it) and rethrown here once Lua has returned.
int call_protected(lua_State* L, int nargs, int nresults,
                   const std::function<int(lua_State*)>& body);

}  // namespace tw
