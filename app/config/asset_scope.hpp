#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_dir.hpp"

namespace tw {

// The application's own data folder, "$APPDATA" of the asset scope: the identifier inside
// the user's application-data folder ($XDG_DATA_HOME, else ~/.local/share). Nothing when
// there is no home. The program's data directory is a different folder beside it.
std::optional<std::filesystem::path> app_data_folder(std::string_view identifier,
                                                     const EnvLookup& env = process_env);

// The scope patterns with "$APPDATA" at their start replaced by `app_data`; patterns that
// need an application-data folder and have none are dropped.
std::vector<std::string> resolve_asset_scope(const std::vector<std::string>& patterns,
                                             const std::optional<std::filesystem::path>& app_data);

}  // namespace tw

namespace tw {

// Whether the asset scheme may serve `path`: it must be absolute, and its real location
// (links followed, "." and ".." resolved) must match one of the resolved scope patterns.
bool asset_path_in_scope(const std::vector<std::string>& resolved_scope,
                         const std::filesystem::path& path);

}  // namespace tw
