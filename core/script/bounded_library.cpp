#include "core/script/bounded_library.hpp"

#include <fmt/format.h>
#include <lauxlib.h>
#include <lua.h>

#include <string>

#include "core/script/pattern_functions.hpp"

namespace tw {
namespace {

// Runs the library function kept as upvalue 1 in this call's own frame, so that its argument
// errors still name the function the way the script called it. The libraries' functions use
// no upvalues of their own.
int run_original(lua_State* L) {
  const lua_CFunction original = lua_tocfunction(L, lua_upvalueindex(1));
  return original(L);
}

int check_script_limits(lua_State* L) {
  enforce_time_limit(L);
  return 0;
}

int timed(lua_State* L) {
  const int results = run_original(L);
  enforce_time_limit(L);
  return results;
}

// An empty string repeated any number of times is empty, but Lua would still count every
// repetition, for hours when asked for 2^63 of them.
int bounded_rep(lua_State* L) {
  std::size_t size = 0;
  std::size_t separator = 0;
  luaL_checklstring(L, 1, &size);
  luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &separator);
  if (size == 0 && separator == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  return timed(L);
}

// Moving nils into a table allocates nothing, so only the count bounds the loop.
int bounded_move(lua_State* L) {
  const lua_Integer first = luaL_checkinteger(L, 2);
  const lua_Integer last = luaL_checkinteger(L, 3);
  if (last >= first && static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(first) >=
                           static_cast<lua_Unsigned>(kMaxMovedElements)) {
    const std::string reason =
        fmt::format("too many elements to move: more than {}", kMaxMovedElements);
    return luaL_argerror(L, 3, reason.c_str());
  }
  return timed(L);
}

// table.insert and table.remove shift every element from the position to the end, which a
// __len metamethod may put anywhere: with the elements absent the loop allocates nothing.
// A table without __len is as long as its real elements.
int bounded_shift(lua_State* L) {
  if (luaL_getmetafield(L, 1, "__len") != LUA_TNIL) {
    lua_pop(L, 1);
    if (luaL_len(L, 1) > kMaxMovedElements) {
      const std::string reason =
          fmt::format("too many elements to shift: more than {}", kMaxMovedElements);
      return luaL_argerror(L, 1, reason.c_str());
    }
  }
  return timed(L);
}

void wrap_library(lua_State* L, const char* library) {
  lua_getglobal(L, library);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    if (lua_iscfunction(L, -1) && lua_type(L, -2) == LUA_TSTRING) {
      std::string name = lua_tostring(L, -2);
      lua_CFunction wrapper = timed;
      if (std::string(library) == "string" && name == "rep") wrapper = bounded_rep;
      if (std::string(library) == "table" && name == "move") wrapper = bounded_move;
      if (std::string(library) == "table" && (name == "insert" || name == "remove")) {
        wrapper = bounded_shift;
      }
      lua_pushcclosure(L, wrapper, 1);
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, -4);  // replacing an existing key keeps the traversal valid
    } else {
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

}  // namespace

void install_bounded_library(lua_State* L) {
  install_pattern_functions(L, check_script_limits);
  for (const char* library : {"string", "table", "utf8"})
    wrap_library(L, library);
}

}  // namespace tw
