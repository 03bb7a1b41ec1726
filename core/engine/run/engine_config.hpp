#pragma once

#include <cstdint>
#include <filesystem>

#include "core/store/general_config.hpp"

namespace tw {

inline constexpr std::uint32_t kMaxWorkers = 8;

// The `general` settings the engine starts with. A configuration file that cannot be looked
// at gives the defaults; one that cannot be read or parsed fails ("Failed to read config:
// {}", "Failed to parse config: {}"). `workers` comes back within 1..8.
General read_engine_general(const std::filesystem::path& config_path);

}  // namespace tw
