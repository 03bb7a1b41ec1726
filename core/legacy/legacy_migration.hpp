#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/legacy/legacy_config.hpp"

namespace tw {

// Turns one legacy task into a task folder under `data_dir`/tasks with a generated script.
// Returns why the task was skipped, or nothing when it was migrated. Never throws for a
// problem of the task itself, and never touches an existing folder.
std::optional<std::string> migrate_legacy_task(const LegacyTask& task,
                                               const std::filesystem::path& data_dir);

struct MigrationReport {
  std::vector<std::string> migrated;  // task names
  std::vector<std::string> skipped;   // "name（reason）"

  friend bool operator==(const MigrationReport&, const MigrationReport&) = default;
};

// Migrates every legacy task of the configuration file at `config_path`. Only when all of them
// were migrated is the file copied to its ".toml.bak" sibling and rewritten with nothing but
// its `general` table; after a skip it stays as it was, so a later run can retry.
MigrationReport migrate_legacy_tasks(const std::filesystem::path& config_path,
                                     const std::filesystem::path& data_dir);

}  // namespace tw
