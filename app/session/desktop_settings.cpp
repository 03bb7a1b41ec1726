#include "app/session/desktop_settings.hpp"

#include <toml++/toml.h>

#include <array>
#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/store/toml_writer.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kLangs = {"zh", "en", "de", "ja", "es"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
// A window side larger than any screen X can address is no size a window had.
constexpr std::int64_t kLargestSide = 32767;

template <class T>
std::optional<T> value_of(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (const auto* v = node->as<T>()) return v->get();
  return std::nullopt;
}

std::optional<int> side_of(const toml::node* node) {
  const auto value = value_of<std::int64_t>(node);
  if (!value || *value < 1 || *value > kLargestSide) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

std::optional<fs::path> desktop_settings_path(const EnvLookup& env) {
  if (const auto config = env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "tidewell" / "desktop.toml";
  if (const auto home = env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "tidewell" / "desktop.toml";
  return std::nullopt;
}

bool is_page_lang(std::string_view code) {
  for (const auto lang : kLangs)
    if (code == lang) return true;
  return false;
}

bool is_theme_pref(std::string_view theme) {
  for (const auto known : kThemes)
    if (theme == known) return true;
  return false;
}

DesktopSettings load_desktop_settings(const fs::path& file) {
  DesktopSettings settings;
  toml::table table;
  try {
    table = toml::parse(read_text_file(file));
  } catch (const Error&) {
    return settings;
  } catch (const toml::parse_error&) {
    return settings;
  }
  settings.start_watching = value_of<bool>(table.get("start_watching")).value_or(false);

  if (const auto* page = table.get_as<toml::table>("page")) {
    const auto theme = value_of<std::string>(page->get("theme"));
    const auto dark = value_of<bool>(page->get("dark"));
    // A look is only as good as its theme and what it came out as.
    if (theme && is_theme_pref(*theme) && dark) {
      PageLook look{*theme, *dark, {}};
      if (const auto lang = value_of<std::string>(page->get("language"));
          lang && is_page_lang(*lang))
        look.lang = *lang;
      settings.look = look;
    }
  }
  if (const auto* window = table.get_as<toml::table>("main_window")) {
    const auto width = side_of(window->get("width"));
    const auto height = side_of(window->get("height"));
    if (width && height)
      settings.main_window =
          WindowPlace{*width, *height, value_of<bool>(window->get("maximized")).value_or(false)};
  }
  return settings;
}

std::string desktop_settings_toml(const DesktopSettings& settings) {
  TomlWriter writer;
  writer.boolean("start_watching", settings.start_watching);
  if (settings.look) {
    writer.table("page");
    writer.string("theme", settings.look->theme);
    writer.boolean("dark", settings.look->dark);
    if (!settings.look->lang.empty()) writer.string("language", settings.look->lang);
  }
  if (settings.main_window) {
    writer.table("main_window");
    writer.integer("width", settings.main_window->width);
    writer.integer("height", settings.main_window->height);
    writer.boolean("maximized", settings.main_window->maximized);
  }
  return writer.text();
}

void save_desktop_settings(const fs::path& file, const DesktopSettings& settings) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    throw Error::from_code(ec).context("Failed to create " + path_to_text(file.parent_path()));
  write_file_atomic(file, desktop_settings_toml(settings),
                    "Failed to write " + path_to_text(atomic_temp_path(file)),
                    "Failed to write " + path_to_text(file));
}

}  // namespace tw
