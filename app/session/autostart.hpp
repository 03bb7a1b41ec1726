#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/data_dir.hpp"

namespace tw {

// The most an autostart entry may hold: a few lines make one.
inline constexpr std::uint64_t kMaxAutostartEntryBytes = 64 * 1024;

// The line that marks an entry as the program's own: only such an entry is changed or removed.
inline constexpr std::string_view kWrittenMark = "X-Tidewell-Written=true";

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

// What is at the entry's path.
struct AutostartEntry {
  enum class Kind {
    none,      // nothing
    ours,      // an entry the program wrote
    users_own  // anything else: the program leaves it as it is
  };
  Kind kind = Kind::none;
  // Whether the session would start it: it reads as a desktop entry, and no session tool has
  // switched it off (Hidden=true, X-GNOME-Autostart-enabled=false).
  bool enabled = false;

  bool operator==(const AutostartEntry&) const = default;
};

// Reads the entry without following a link and without waiting on anything but a regular file.
// An entry is the program's own when it carries kWrittenMark, or is what an earlier version
// wrote for `program` (the same text without the mark). Anything that is not a regular file of
// at most kMaxAutostartEntryBytes (a link, a FIFO, a folder, a larger file) is the user's own and
// not counted as enabled; so is a file that cannot be read. Never throws.
AutostartEntry read_autostart_entry(const std::filesystem::path& entry,
                                    const std::filesystem::path& program);

// Whether the session would start the entry, read as above.
bool autostart_entry_enabled(const std::filesystem::path& entry);

}  // namespace tw
