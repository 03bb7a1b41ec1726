#include "app/session/desktop_settings.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <toml++/toml.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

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

namespace {

// Lines of a file left out before the rest is taken as unreadable too: each one costs a parse
// of the whole file.
constexpr std::size_t kMostLinesLeftOut = 16;

std::vector<std::string> split_lines_kept(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

// How a line that is left out shows in the log: as it reads, shortened, control characters
// shown as `?`.
std::string line_shown(std::string_view line) {
  std::string text = to_text_lossy(line.substr(0, 120));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "`" + text + (line.size() > 120 ? "…`" : "`");
}

// The table of the lines that read, each line that does not left out (blank, so the line
// numbers of the rest stay). Nothing when too many lines fail.
std::optional<toml::table> parse_line_by_line(std::vector<std::string> lines,
                                              std::vector<std::string>& problems) {
  for (std::size_t number = 1; number <= lines.size(); ++number)
    if (!is_valid_utf8(lines[number - 1])) {
      problems.push_back("line " + std::to_string(number) +
                         " is not UTF-8: " + line_shown(lines[number - 1]));
      lines[number - 1].clear();
    }
  for (;;) {
    try {
      return toml::parse(joined(lines));
    } catch (const toml::parse_error& e) {
      const auto number = static_cast<std::size_t>(e.source().begin.line);
      std::string problem = "line " + std::to_string(number) + ": " + std::string(e.description());
      if (number >= 1 && number <= lines.size()) problem += ": " + line_shown(lines[number - 1]);
      problems.push_back(std::move(problem));
      // An error that no one line holds (a string or an array left open to the end), or too
      // many of them.
      if (number == 0 || number > lines.size() || lines[number - 1].empty() ||
          problems.size() > kMostLinesLeftOut) {
        problems.push_back("none of it is used");
        return std::nullopt;
      }
      lines[number - 1].clear();
    }
  }
}

}  // namespace

LoadedDesktopSettings read_desktop_settings(const fs::path& file) {
  LoadedDesktopSettings loaded;
  DesktopSettings& settings = loaded.settings;
  std::string bytes;
  try {
    bytes = read_file(file, FinalLink::follow, kMaxDesktopSettingsBytes);
  } catch (const Error& e) {
    // Nothing there: no file, or a file where a folder on the way should be (nothing of ours
    // to keep, and the save says what stands in the way).
    if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
      return loaded;
    loaded.unread = true;
    loaded.problems.push_back(e.full());
    return loaded;
  }
  const auto parsed = parse_line_by_line(split_lines_kept(bytes), loaded.problems);
  loaded.unread = !loaded.problems.empty();
  if (!parsed) return loaded;
  const toml::table& table = *parsed;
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
  return loaded;
}

DesktopSettings load_desktop_settings(const fs::path& file) {
  return read_desktop_settings(file).settings;
}

fs::path keep_unread_settings(const fs::path& file) {
  for (int n = 1; n <= 100; ++n) {
    fs::path kept = file;
    kept += n == 1 ? std::string(".unread") : ".unread-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0)
      return kept;
    if (errno != EEXIST)
      throw Error::from_errno(errno).context("Failed to keep " + path_to_text(file) + " as " +
                                             path_to_text(kept));
  }
  throw Error("Failed to keep " + path_to_text(file) + ": every name beside it is taken");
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
