#pragma once

#include <filesystem>

#include "app/commands/command_table.hpp"
#include "core/store/data_dir.hpp"

namespace tw {

// The configuration file: KESTRANE_CONFIG when it is set and valid UTF-8, as it stands;
// otherwise `kestrane.toml` in the data directory.
std::filesystem::path command_config_path(const EnvLookup& env);

// migrate_legacy_tasks.
void register_migration_commands(CommandTable& table);

}  // namespace tw
