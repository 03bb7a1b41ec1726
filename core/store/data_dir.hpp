#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tw {

inline constexpr const char* kConfigFileName = "kestrane.toml";
inline constexpr const char* kLockFileName = "engine.lock";
inline constexpr const char* kLogsDirName = "logs";
inline constexpr const char* kHistoryFileName = "history.db";
inline constexpr const char* kTasksDirName = "tasks";
inline constexpr const char* kAiSettingsFileName = "ai_settings.toml";

// Reads one environment variable; absent gives nothing.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The user's application-data folder: $XDG_DATA_HOME when it is set and absolute, else
// $HOME/.local/share; nothing when there is no home.
std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env);

// KESTRANE_DATA_DIR when it is set, valid UTF-8 and not empty, used as it is; otherwise
// `kestrane` inside the user's application-data folder, or inside "." when there is none.
// Computed afresh on every call.
std::filesystem::path data_dir(const EnvLookup& env = process_env);

std::filesystem::path config_path(const EnvLookup& env = process_env);

}  // namespace tw
