#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/data_dir.hpp"

namespace tw {

// The argument the autostart entry starts the program with: a start with the session shows no
// window, only the tray icon.
inline constexpr std::string_view kBackgroundArg = "--background";

// `autostart/tidewell.desktop` in $XDG_CONFIG_HOME when it is set and absolute, else in
// ~/.config (the freedesktop autostart folder); nothing when there is no home.
std::optional<std::filesystem::path> autostart_entry_path(const EnvLookup& env);

// The entry that starts `program` in the background. The path is quoted as the desktop-entry
// format asks, so spaces, quotes, dollars and backslashes in it reach the program as they are.
// Throws Error for a path a session could not start: not absolute, not UTF-8, or holding a
// control character or a percent sign.
std::string autostart_entry_text(const std::filesystem::path& program);

// Writes the entry whole (a sibling renamed over it), making the folder first. Throws Error.
void write_autostart_entry(const std::filesystem::path& entry,
                           const std::filesystem::path& program);

// Removes the entry; nothing when there is none. Throws Error.
void remove_autostart_entry(const std::filesystem::path& entry);

// Whether the session would start the entry: it is there, reads as a desktop entry, and no
// session tool has switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
bool autostart_entry_enabled(const std::filesystem::path& entry);

}  // namespace tw
