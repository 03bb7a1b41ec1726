/*
 * Represents timeouts and host errors as userdata marked by a metatable from the registry, with
 * the text in user value 1, and turns a failed Lua call into an Error. install_error_objects must
 * run before the raising functions, since it fills the registry slots they read.
 * script_message_handler adds a traceback to other errors while the failing stack still exists;
 * script_error reads the text once the call has returned.
 */
#include "core/script/script_errors.hpp"

#include <lauxlib.h>

#include <cstddef>
#include <string>
#include <utility>

namespace tw {
namespace {

// Registry keys: only their addresses matter.
const char kInstructionTimeout = 0;
const char kTimeTimeout = 0;
const char kTimeoutMeta = 0;
const char kHostErrorMeta = 0;

int error_object_tostring(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  return 1;
}

const void* timeout_key(Timeout kind) {
  return kind == Timeout::Time ? &kTimeTimeout : &kInstructionTimeout;
}

void make_timeout_object(lua_State* L, Timeout kind, std::string_view text) {
  lua_newuserdatauv(L, 0, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_setiuservalue(L, -2, 1);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kTimeoutMeta);
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, timeout_key(kind));
}

// A metatable that scripts can neither read nor replace.
void make_protected_metatable(lua_State* L, const void* key) {
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, error_object_tostring);
  lua_setfield(L, -2, "__tostring");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Compares the metatable by identity, so a table with equal contents does not count. The stack
// ends as it began: lua_getmetatable pushes nothing when it returns 0.
bool has_metatable(lua_State* L, int index, const void* key) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  lua_rawgetp(L, LUA_REGISTRYINDEX, key);
  const bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

// The text of an error object without calling into Lua, which could fail here.
std::string plain_text(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

}  // namespace

void install_error_objects(lua_State* L) {
  make_protected_metatable(L, &kTimeoutMeta);
  make_protected_metatable(L, &kHostErrorMeta);
  // The metatables come first because make_timeout_object attaches one. Both objects are made
  // once, here, so push_timeout only looks one up and creates no userdata or string.
  make_timeout_object(L, Timeout::Instructions, kTimeoutText);
  make_timeout_object(L, Timeout::Time, kTimeLimitText);
}

void push_timeout(lua_State* L, Timeout kind) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, timeout_key(kind));
}

void raise_timeout(lua_State* L, Timeout kind) {
  push_timeout(L, kind);
  lua_error(L);
  __builtin_unreachable();
}

void raise_host_error(lua_State* L, std::string_view text) {
  lua_newuserdatauv(L, 0, 1);
  lua_pushlstring(L, text.data(), text.size());
  // Taken here because script_message_handler passes host errors on unchanged. The plain text
  // below the result is then removed, so the result becomes the user value.
  luaL_traceback(L, L, lua_tostring(L, -1), 0);
  lua_remove(L, -2);
  lua_setiuservalue(L, -2, 1);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kHostErrorMeta);
  lua_setmetatable(L, -2);
  lua_error(L);
  __builtin_unreachable();
}

int script_message_handler(lua_State* L) {
  if (has_metatable(L, 1, &kTimeoutMeta) || has_metatable(L, 1, &kHostErrorMeta)) return 1;
  const char* text = luaL_tolstring(L, 1, nullptr);
  luaL_traceback(L, L, text, 0);
  return 1;
}

Error script_error(lua_State* L, int status) {
  switch (status) {
    case LUA_ERRSYNTAX:
      return Error("syntax error: " + plain_text(L, -1));
    case LUA_ERRMEM:
      return Error("memory error: " + plain_text(L, -1));
    default:
      break;
  }
  if (has_metatable(L, -1, &kTimeoutMeta) || has_metatable(L, -1, &kHostErrorMeta)) {
    const bool timeout = has_metatable(L, -1, &kTimeoutMeta);
    lua_getiuservalue(L, -1, 1);
    std::string text = plain_text(L, -1);
    lua_pop(L, 1);
    // A host error's text goes out as it is; a timeout gets the same prefix as an ordinary runtime
    // error.
    return Error(timeout ? "runtime error: " + text : std::move(text));
  }
  return Error("runtime error: " + plain_text(L, -1));
}

}  // namespace tw
