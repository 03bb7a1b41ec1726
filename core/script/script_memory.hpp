#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// What one script state holds, kept by its allocator.
struct ScriptMemory {
  std::int64_t used = 0;   // bytes the state holds right now
  std::int64_t limit = 0;  // 0 while no limit is set
};

// A Lua allocator (lua_Alloc) whose user data is a ScriptMemory. Growth that would take `used`
// past `limit` is refused; frees and shrinks always succeed, as Lua requires.
void* script_alloc(void* memory, void* block, std::size_t old_size, std::size_t new_size) noexcept;

}  // namespace tw
