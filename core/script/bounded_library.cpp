#include "core/script/bounded_library.hpp"

#include <fmt/format.h>
#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <cstddef>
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
  refuse_after_timeout(L);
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

// The work one comparison of a sort stands for, in bytes: Lua compares strings in C, byte by
// byte up to the shorter one's end, and an order function given strings may well do the same.
lua_Integer comparison_work(lua_State* L) {
  constexpr lua_Integer kComparison = 64;
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) return kComparison;
  return kComparison + static_cast<lua_Integer>(std::min(lua_rawlen(L, 1), lua_rawlen(L, 2)));
}

// The order of a checked sort: the script's order function (upvalue 1), or Lua's own `<` when
// it gave none. The work since the last time check is upvalue 2; the check comes once it
// passes this many bytes, so that a sort of long strings is stopped between two comparisons.
constexpr lua_Integer kSortWorkPerCheck = 64 * 1024;

int checked_order(lua_State* L) {
  lua_settop(L, 2);
  const lua_Integer work = lua_tointeger(L, lua_upvalueindex(2)) + comparison_work(L);
  if (lua_isnil(L, lua_upvalueindex(1))) {
    lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  } else {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
  }
  if (work >= kSortWorkPerCheck) {
    enforce_time_limit(L);
    lua_pushinteger(L, 0);
  } else {
    lua_pushinteger(L, work);
  }
  lua_replace(L, lua_upvalueindex(2));
  return 1;
}

// table.sort runs its comparisons in C: with long strings one call takes hours between two
// time checks. Lua's own sort still runs, over checked_order, so its results and its errors
// ("invalid order function for sorting") stay Lua's.
int bounded_sort(lua_State* L) {
  const int order = lua_type(L, 2);
  if (order == LUA_TNONE || order == LUA_TNIL || order == LUA_TFUNCTION) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, checked_order, 2);
    lua_replace(L, 2);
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
      if (std::string(library) == "table" && name == "sort") wrapper = bounded_sort;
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
  // A full collection of a large heap takes a good part of a second, and a loop of them runs
  // few instructions between two checks of the instruction hook.
  lua_getglobal(L, "collectgarbage");
  lua_pushcclosure(L, timed, 1);
  lua_setglobal(L, "collectgarbage");
}

}  // namespace tw
