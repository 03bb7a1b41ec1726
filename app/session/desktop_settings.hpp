#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/store/data_dir.hpp"

namespace tw {

// The page's look as it last told the program: its theme preference ("system", "light" or
// "dark"), whether that came out dark, and its language code. The next start paints its windows
// in it before any page has drawn, and the tray menu speaks and looks as the page does.
struct PageLook {
  std::string theme = "system";
  bool dark = false;
  std::string lang;  // one of the page's five codes; empty when no page has said yet

  bool operator==(const PageLook&) const = default;
};

// The main window's size (the page's, in logical pixels) while it was last not maximized, and
// whether it was maximized.
struct WindowPlace {
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowPlace&) const = default;
};

// What the desktop program keeps for itself between runs. The data directory's files belong to
// the engine and to the migration, which rewrites kestrane.toml; these live apart from them.
// Whether it starts with the session is the autostart entry's own business (autostart.hpp).
struct DesktopSettings {
  bool start_watching = false;
  std::optional<PageLook> look;
  std::optional<WindowPlace> main_window;

  bool operator==(const DesktopSettings&) const = default;
};

// `tidewell/desktop.toml` in $XDG_CONFIG_HOME when it is set and absolute, else in ~/.config;
// nothing when there is no home.
std::optional<std::filesystem::path> desktop_settings_path(const EnvLookup& env);

// Whether `code` is one of the page's languages, and `theme` one of its theme preferences.
bool is_page_lang(std::string_view code);
bool is_theme_pref(std::string_view theme);

// The most the settings file may hold: a few lines make it. A larger one is no file of ours.
inline constexpr std::uint64_t kMaxDesktopSettingsBytes = 64 * 1024;

// What reading the settings file found.
struct LoadedDesktopSettings {
  DesktopSettings settings;
  // One line each for what could not be read: the file as a whole, or one of its lines.
  std::vector<std::string> problems;
  // A file is there that was not read whole: writing over it would lose what it holds.
  bool unread = false;
};

// The settings in `file`, read without waiting on what is not a regular file (a link is
// followed: it may be the user's way of keeping the file elsewhere). A missing file gives the
// defaults. So does one that cannot be read at all (a FIFO, a folder, larger than
// kMaxDesktopSettingsBytes); of one that reads, a line that is not UTF-8 or not TOML is left out
// and the rest kept. A value of the wrong kind or out of
// range is left at its default.
LoadedDesktopSettings read_desktop_settings(const std::filesystem::path& file);
DesktopSettings load_desktop_settings(const std::filesystem::path& file);

// Moves a settings file that was not read whole out of the way of the next save, to a sibling
// "desktop.toml.unread" (numbered when that is taken), which it returns. Throws Error.
std::filesystem::path keep_unread_settings(const std::filesystem::path& file);

std::string desktop_settings_toml(const DesktopSettings& settings);

// Writes the settings whole (a sibling renamed over the file), making the folder first. Throws
// Error.
void save_desktop_settings(const std::filesystem::path& file, const DesktopSettings& settings);

}  // namespace tw
