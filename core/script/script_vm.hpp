#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/script/host_table.hpp"

struct lua_State;

namespace tw {

inline constexpr std::int64_t kScriptMemoryLimit = 32 * 1024 * 1024;
inline constexpr int kScriptInstructionLimit = 50'000'000;
// The clock is read this often (in instructions); it divides the instruction limit, so that
// limit still fires at exactly its count.
inline constexpr int kTimeCheckInterval = 1000;
static_assert(kScriptInstructionLimit % kTimeCheckInterval == 0);
// How deeply calls may nest, checked with the time. Lua's own limit is its stack's size, some
// 200,000 levels within the memory limit; while an error unwinds, Lua closes the to-be-closed
// variables of every level by calls that cost microseconds each even when they fail at once,
// and so many of them would outlast the time limit by seconds.
inline constexpr int kScriptCallDepthLimit = 10'000;

// Set to nil in every state, whatever the opened libraries define.
inline constexpr std::array<const char*, 11> kBlockedGlobals = {
    "load", "loadstring", "dofile",    "loadfile", "require", "os",
    "io",   "package",    "coroutine", "debug",    "gc"};

// One script's private Lua state after its chunk has run, with its global `on_file`. The state
// is closed when the ScriptVm goes away; nothing of it is shared with any other state. Only the
// thread that made it may run it, since its time limit is that thread's CPU time, and only that
// thread may drop it. While it lives, its thread runs in the "C" locale.
class ScriptVm {
 public:
  ScriptVm(ScriptVm&&) noexcept;
  ScriptVm& operator=(ScriptVm&&) noexcept;
  ~ScriptVm();

  // Panics on any thread but the one that made the state.
  lua_State* state() const;
  // Pushes the script's `on_file` function.
  void push_on_file() const;

  struct Parts;

 private:
  explicit ScriptVm(std::unique_ptr<Parts> parts);
  friend ScriptVm create_script_vm(std::string_view source, HostServices services);

  std::unique_ptr<Parts> parts_;
};

// Builds a sandboxed state for `source` and runs its chunk once. Throws Error with the script's
// syntax, runtime, memory or timeout failure, or "脚本缺少全局函数 on_file".
ScriptVm create_script_vm(std::string_view source, HostServices services = {});

// Raises the time-limit error in the state of a ScriptVm when its run has used up its time, or
// the timeout that has already ended it. For host functions, which can take long per call.
void enforce_time_limit(lua_State* L);

// Raises the timeout that has already ended the run of the state of a ScriptVm, or the time
// limit when its alarm has rung; reads no clock. For library functions, before their work: Lua
// still calls them once a run has timed out, as __close metamethods while the error unwinds.
void refuse_after_timeout(lua_State* L);

// Checks a script by building (and dropping) its state; returns `source` unchanged.
std::string compile_script(std::string_view source);

}  // namespace tw
