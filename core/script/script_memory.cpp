#include "core/script/script_memory.hpp"

#include <cstdlib>

namespace tw {

void* script_alloc(void* memory, void* block, std::size_t old_size, std::size_t new_size) noexcept {
  auto& account = *static_cast<ScriptMemory*>(memory);
  // Without a block, Lua passes the kind of object in `old_size`, not a size.
  const std::size_t held = block != nullptr ? old_size : 0;
  if (new_size == 0) {
    std::free(block);
    account.used -= static_cast<std::int64_t>(held);
    return nullptr;
  }
  if (new_size <= held) {
    // A failed shrink leaves the old, larger block valid, and Lua may not see a failure here.
    void* shrunk = std::realloc(block, new_size);
    account.used -= static_cast<std::int64_t>(held - new_size);
    return shrunk != nullptr ? shrunk : block;
  }
  const std::size_t growth = new_size - held;
  if (account.limit > 0) {
    const std::int64_t room = account.limit - account.used;
    if (room < 0 || growth > static_cast<std::uint64_t>(room)) return nullptr;
  }
  void* grown = std::realloc(block, new_size);
  if (grown == nullptr) return nullptr;
  account.used += static_cast<std::int64_t>(growth);
  return grown;
}

}  // namespace tw
