#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

// The settings in `file`. A missing or unreadable file, or one that is not TOML, gives the
// defaults; a value of the wrong kind or out of range is left at its default, the rest is kept.
DesktopSettings load_desktop_settings(const std::filesystem::path& file);

std::string desktop_settings_toml(const DesktopSettings& settings);

// Writes the settings whole (a sibling renamed over the file), making the folder first. Throws
// Error.
void save_desktop_settings(const std::filesystem::path& file, const DesktopSettings& settings);

}  // namespace tw
