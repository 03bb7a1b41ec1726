#include "core/script/script_vm.hpp"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <optional>
#include <thread>
#include <utility>

#include "base/error.hpp"
#include "core/log/panic_guard.hpp"
#include "core/script/bounded_library.hpp"
#include "core/script/cpu_time_alarm.hpp"
#include "core/script/lua_protected.hpp"
#include "core/script/script_errors.hpp"
#include "core/script/script_locale.hpp"
#include "core/script/script_memory.hpp"
#include "core/script/script_output.hpp"

namespace tw {
namespace {

// Once the limit has been reached, the hook fires again this often, so a script that catches
// the timeout cannot keep running: every few instructions the same error is raised again, and
// each catching level runs out in turn.
constexpr int kAfterTimeoutInterval = 1;

const char kOnFileKey = 0;

struct StateCloser {
  void operator()(lua_State* L) const noexcept { lua_close(L); }
};

}  // namespace

struct ScriptVm::Parts {
  // Declared before the state: the state's finalizers may still use them while it closes.
  ScriptMemory memory;
  HostServices services;
  OutputBudget output;
  // The time limit is counted in this thread's CPU time, so only this thread may run the state.
  std::thread::id owner = std::this_thread::get_id();
  std::chrono::nanoseconds deadline{};
  std::int64_t executed = 0;  // instructions, counted at each time check
  // The limit that ended the run. Once set, no script code runs any more.
  std::optional<Timeout> timeout;
  ScriptLocale locale;
  std::unique_ptr<lua_State, StateCloser> state;
  // One instruction can run for long in C (a comparison of long strings, a concatenation), and
  // the count hook only runs between instructions. The alarm rings on the thread's CPU clock at
  // the time limit, whatever runs then, and has the hook run at the very next instruction.
  std::optional<CpuTimeAlarm> alarm;

  // No ring may reach the state once it is closing.
  ~Parts() { alarm.reset(); }
};

namespace {

ScriptVm::Parts& parts_of(lua_State* L) {
  return **static_cast<ScriptVm::Parts**>(lua_getextraspace(L));
}

void instruction_limit_hook(lua_State* L, lua_Debug*);

[[noreturn]] void time_out(lua_State* L, Timeout kind) {
  ScriptVm::Parts& parts = parts_of(L);
  if (!parts.timeout) {
    parts.timeout = kind;
    lua_sethook(L, instruction_limit_hook, LUA_MASKCOUNT, kAfterTimeoutInterval);
  }
  raise_timeout(L, *parts.timeout);
}

bool alarm_rang(const ScriptVm::Parts& parts) {
  return parts.alarm && parts.alarm->rang();
}

// Raises Lua's kind of error, at the line the running function has reached, when calls nest
// deeper than kScriptCallDepthLimit. Looking costs a step per level, up to the limit.
void check_call_depth(lua_State* L) {
  lua_Debug deepest;
  if (lua_getstack(L, kScriptCallDepthLimit, &deepest) == 0) return;
  luaL_where(L, 0);
  lua_pushfstring(L, "stack overflow (calls nested more than %d levels deep)",
                  kScriptCallDepthLimit);
  lua_concat(L, 2);
  lua_error(L);
}

void instruction_limit_hook(lua_State* L, lua_Debug*) {
  ScriptVm::Parts& parts = parts_of(L);
  if (parts.timeout) raise_timeout(L, *parts.timeout);
  // Before the count: after a ring the hook runs sooner than its interval.
  if (alarm_rang(parts)) time_out(L, Timeout::Time);
  parts.executed += kTimeCheckInterval;
  if (parts.executed >= kScriptInstructionLimit) time_out(L, Timeout::Instructions);
  if (parts.services.run_clock() >= parts.deadline) time_out(L, Timeout::Time);
  check_call_depth(L);
}

// Runs in the alarm's signal handler. Lua allows lua_sethook there: it only sets the hook. The
// alarm rings again while the state lives, in case a ring fell between the interpreter's reading
// and writing of its hook count; at ever longer spans, since lua_sethook marks every call level
// of the state, which a deep recursion over a scattered heap makes take a good part of the 10 ms
// between two signals of the timer.
void hook_next_instruction(void* state) noexcept {
  lua_sethook(static_cast<lua_State*>(state), instruction_limit_hook, LUA_MASKCOUNT, 1);
}

// Lua calls a message handler where the error is raised, and an error raised by the hook is
// raised while hooks are switched off: a script's handler that loops would never be stopped.
// So once a limit has fired, the handler answers with the timeout without running the script.
int guarded_message_handler(lua_State* L) {
  if (const auto& timeout = parts_of(L).timeout) {
    push_timeout(L, *timeout);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// The base library's xpcall, with the script's handler behind guarded_message_handler.
int guarded_xpcall(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(L, guarded_message_handler, 1);
  lua_replace(L, 2);
  lua_pushboolean(L, 1);
  lua_pushvalue(L, 1);
  lua_rotate(L, 3, 2);
  if (lua_pcall(L, n - 2, LUA_MULTRET, 2) != LUA_OK) {
    lua_pushboolean(L, 0);
    lua_rotate(L, -2, 1);
    return 2;
  }
  return lua_gettop(L) - 2;
}

// Runs one construction step in protected mode; a Lua error becomes the step's Error.
void run_step(lua_State* L, const std::function<int(lua_State*)>& step) {
  const int status = call_protected(L, 0, 0, step);
  if (status != LUA_OK) throw script_error(L, status);
}

void open_libraries(lua_State* L) {
  run_step(L, [](lua_State* S) {
    const std::pair<const char*, lua_CFunction> libraries[] = {
        {LUA_GNAME, luaopen_base},        {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_UTF8LIBNAME, luaopen_utf8},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const auto& [name, open] : libraries) {
      luaL_requiref(S, name, open, 1);
      lua_pop(S, 1);
    }
    return 0;
  });
}

void block_globals(lua_State* L) {
  for (const char* name : kBlockedGlobals) {
    try {
      run_step(L, [name](lua_State* S) {
        lua_pushnil(S);
        lua_setglobal(S, name);
        return 0;
      });
    } catch (const Error& e) {
      throw e.context(std::string("Failed to block global ") + name);
    }
  }
}

// Lua runs finalizers with hooks switched off, so a looping __gc would escape the instruction
// limit and hang its thread for ever. Lua marks an object for finalization only when its
// metatable holds a raw __gc field at the time it is set, so refusing such metatables here
// leaves scripts no finalizers at all.
// The base library's setmetatable, less __gc.
int setmetatable_without_gc(lua_State* L) {
  const int type = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
  if (type == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL) {
      return luaL_argerror(L, 2, "__gc metamethods are not available to scripts");
    }
    lua_pop(L, 1);
  }
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
    return luaL_error(L, "cannot change a protected metatable");
  }
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

void guard_base_functions(lua_State* L) {
  run_step(L, [](lua_State* S) {
    lua_pushcfunction(S, setmetatable_without_gc);
    lua_setglobal(S, "setmetatable");
    lua_pushcfunction(S, guarded_xpcall);
    lua_setglobal(S, "xpcall");
    install_bounded_library(S);
    return 0;
  });
}

void guard_print(lua_State* L, OutputBudget& output) {
  run_step(L, [&output](lua_State* S) {
    install_bounded_print(S, &output);
    return 0;
  });
}

void set_memory_limit(lua_State* L, ScriptMemory& memory) {
  void* user_data = nullptr;
  if (lua_getallocf(L, &user_data) != script_alloc || user_data != &memory) {
    throw Error("memory control is not available").context("Failed to set Lua memory limit");
  }
  memory.limit = kScriptMemoryLimit;
}

void set_instruction_hook(lua_State* L, ScriptVm::Parts& parts) {
  parts.deadline = parts.services.run_clock() + parts.services.time_limit;
  with_context("Failed to set instruction hook", [L] {
    run_step(L, [](lua_State* S) {
      install_error_objects(S);
      return 0;
    });
  });
  lua_sethook(L, instruction_limit_hook, LUA_MASKCOUNT, kTimeCheckInterval);
  // After the hook, which a ring must not find unset.
  with_context("Failed to set the time limit",
               [&] { parts.alarm.emplace(parts.services.time_limit, hook_next_instruction, L); });
}

void run_chunk(lua_State* L, std::string_view source) {
  lua_pushcfunction(L, script_message_handler);
  const int handler = lua_gettop(L);
  int status = luaL_loadbufferx(L, source.data(), source.size(), "script.lua", "t");
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, handler);
  if (status != LUA_OK) throw script_error(L, status);
  lua_settop(L, handler - 1);
}

void keep_on_file(lua_State* L) {
  bool found = false;
  run_step(L, [&found](lua_State* S) {
    lua_pushglobaltable(S);
    lua_pushliteral(S, "on_file");
    lua_rawget(S, -2);
    found = lua_type(S, -1) == LUA_TFUNCTION;
    if (found) lua_rawsetp(S, LUA_REGISTRYINDEX, &kOnFileKey);
    return 0;
  });
  if (!found) throw Error("脚本缺少全局函数 on_file");
}

}  // namespace

ScriptVm::ScriptVm(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
ScriptVm::ScriptVm(ScriptVm&&) noexcept = default;
ScriptVm& ScriptVm::operator=(ScriptVm&&) noexcept = default;
ScriptVm::~ScriptVm() {
  // The state's alarm and locale belong to its thread; dropped elsewhere, they would be left
  // behind there.
  if (parts_ && std::this_thread::get_id() != parts_->owner) {
    panic("a script state was dropped by a thread other than the one that made it");
  }
}

lua_State* ScriptVm::state() const {
  if (std::this_thread::get_id() != parts_->owner) {
    panic("a script state was used by a thread other than the one that made it");
  }
  return parts_->state.get();
}

void ScriptVm::push_on_file() const {
  lua_rawgetp(state(), LUA_REGISTRYINDEX, &kOnFileKey);
}

ScriptVm create_script_vm(std::string_view source, HostServices services) {
  auto parts = std::make_unique<ScriptVm::Parts>();
  parts->services = std::move(services);
  parts->state.reset(lua_newstate(script_alloc, &parts->memory));
  lua_State* L = parts->state.get();
  if (L == nullptr) throw Error("Failed to create a Lua VM");
  *static_cast<ScriptVm::Parts**>(lua_getextraspace(L)) = parts.get();

  open_libraries(L);
  block_globals(L);
  guard_base_functions(L);
  guard_print(L, parts->output);
  set_memory_limit(L, parts->memory);
  set_instruction_hook(L, *parts);
  run_step(L, [&parts = *parts](lua_State* S) {
    install_host_table(S, &parts.services, &parts.output);
    return 0;
  });
  run_chunk(L, source);
  keep_on_file(L);
  return ScriptVm(std::move(parts));
}

void refuse_after_timeout(lua_State* L) {
  ScriptVm::Parts& parts = parts_of(L);
  if (parts.timeout) raise_timeout(L, *parts.timeout);
  if (alarm_rang(parts)) time_out(L, Timeout::Time);
}

void enforce_time_limit(lua_State* L) {
  ScriptVm::Parts& parts = parts_of(L);
  if (parts.timeout) raise_timeout(L, *parts.timeout);
  if (alarm_rang(parts) || parts.services.run_clock() >= parts.deadline) {
    time_out(L, Timeout::Time);
  }
}

std::string compile_script(std::string_view source) {
  create_script_vm(source);
  return std::string(source);
}

}  // namespace tw
