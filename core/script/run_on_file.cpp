/*
 * Takes one file through a script: a new VM is built, the function it pushes is called with a
 * table describing the file, and the result is parsed into a plan. Building the table and parsing
 * the result both run under call_protected, so a Lua error there arrives as a status for
 * script_error.
 */
#include "core/script/run_on_file.hpp"

#include <lua.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/script/lua_protected.hpp"
#include "core/script/plan_validation.hpp"
#include "core/script/script_errors.hpp"
#include "core/script/script_vm.hpp"

namespace tw {
namespace {

void set_text(lua_State* L, const char* key, const std::string& text) {
  lua_pushstring(L, key);
  lua_pushlstring(L, text.data(), text.size());
  lua_rawset(L, -3);
}

int push_file_table(lua_State* L, const FileInfo& file) {
  lua_createtable(L, 0, 5);
  set_text(L, "path", file.path);
  set_text(L, "name", file.name);
  set_text(L, "stem", file.stem);
  set_text(L, "ext", file.ext);
  lua_pushliteral(L, "size");
  if (file.size <= static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max())) {
    lua_pushinteger(L, static_cast<lua_Integer>(file.size));
  } else {
    // A size above 2^63 - 1 becomes a float, since casting it to lua_Integer would make it
    // negative.
    lua_pushnumber(L, static_cast<lua_Number>(file.size));
  }
  lua_rawset(L, -3);
  return 1;
}

}  // namespace

std::optional<ActionPlan> run_on_file(std::string_view source, const FileInfo& file,
                                      HostServices services) {
  ScriptVm vm = create_script_vm(source, std::move(services));
  lua_State* L = vm.state();

  lua_pushcfunction(L, script_message_handler);
  const int handler = lua_gettop(L);
  vm.push_on_file();
  int status = call_protected(L, 0, 1, [&file](lua_State* S) { return push_file_table(S, file); });
  // The table now lies on top of the function, where lua_pcall expects its one argument.
  if (status == LUA_OK) status = lua_pcall(L, 1, 1, handler);
  if (status != LUA_OK) throw script_error(L, status);

  std::optional<ActionPlan> plan;
  status = call_protected(L, 1, 0, [&plan](lua_State* S) {
    plan = parse_actions(S, 1);
    return 0;
  });
  if (status != LUA_OK) throw script_error(L, status);
  return plan;
}

}  // namespace tw
