#include "core/script/script_output.hpp"

#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <cstdio>

#include "core/script/script_vm.hpp"

namespace tw {

std::size_t OutputBudget::take_print(std::size_t size) noexcept {
  const std::size_t taken = std::min(size, print_left_);
  print_left_ -= taken;
  return taken;
}

OutputBudget::LogAnswer OutputBudget::take_log(std::size_t size) noexcept {
  if (log_spent_) return LogAnswer::Drop;
  if (size > log_left_) {
    log_spent_ = true;
    return LogAnswer::DropAndNotify;
  }
  log_left_ -= size;
  return LogAnswer::Write;
}

namespace {

void write_within(OutputBudget& budget, const char* text, std::size_t size) {
  const std::size_t taken = budget.take_print(size);
  if (taken > 0) std::fwrite(text, 1, taken, stdout);
}

// The base library's print: its arguments through tostring, separated by tabs, and a line
// feed; what passes the budget is dropped. Writes piece by piece as Lua's own does, so nothing
// is allocated outside the state.
int bounded_print(lua_State* L) {
  OutputBudget& budget = *static_cast<OutputBudget*>(lua_touserdata(L, lua_upvalueindex(1)));
  const int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    std::size_t size = 0;
    const char* text = luaL_tolstring(L, i, &size);
    if (i > 1) write_within(budget, "\t", 1);
    write_within(budget, text, size);
    lua_pop(L, 1);
  }
  write_within(budget, "\n", 1);
  std::fflush(stdout);
  enforce_time_limit(L);
  return 0;
}

}  // namespace

void install_bounded_print(lua_State* L, OutputBudget* budget) {
  lua_pushlightuserdata(L, budget);
  lua_pushcclosure(L, bounded_print, 1);
  lua_setglobal(L, "print");
}

}  // namespace tw
