#pragma once

#include <cstdint>

#include "core/script/host_table.hpp"
#include "core/script/script_vm.hpp"

struct lua_State;

namespace tw {

// The most elements `table.move` moves in one call: more values than a state can hold within
// its memory limit (each takes at least 16 bytes) cannot be a real table's.
inline constexpr std::int64_t kMaxMovedElements = kScriptMemoryLimit / 16;

// Puts checked versions of the `string`, `table` and `utf8` functions and of `collectgarbage`
// in place. These loop inside C, where neither the instruction count nor (for empty results)
// the memory limit reaches them: each refuses to start once the run has timed out and checks
// the time limit after it returns, `table.sort` also between its comparisons, `string.rep`
// answers an empty result at once, and `table.move`, `table.insert` and `table.remove` refuse
// ranges no table can hold. Pattern matching is our own (`install_pattern_functions`), which
// checks the time limit as it goes. Raises Lua errors.
void install_bounded_library(lua_State* L);

}  // namespace tw
