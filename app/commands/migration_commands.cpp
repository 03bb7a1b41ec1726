/*
 * Settles which configuration file the commands use, and runs the legacy task migration on that
 * file and the data directory, answering with the report's migrated and skipped figures.
 */
#include "app/commands/migration_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "core/legacy/legacy_migration.hpp"

namespace tw {

using nlohmann::ordered_json;

std::filesystem::path command_config_path(const EnvLookup& env) {
  // `value` is tested first, since dereferencing an unset one is undefined.
  if (const auto value = env("KESTRANE_CONFIG"); value && is_valid_utf8(*value))
    return std::filesystem::path(*value);
  return config_path(env);
}

void register_migration_commands(CommandTable& table) {
  table.bind("migrate_legacy_tasks", [](const CommandContext& context, const CallArgs&) {
    const MigrationReport report =
        migrate_legacy_tasks(command_config_path(context.env), context.data_dir());
    return ordered_json{{"migrated", report.migrated}, {"skipped", report.skipped}};
  });
}

}  // namespace tw
