/*
 * Builds, writes, reads and removes the desktop entry through which the session starts the
 * program. The environment gives the entry's path; the program's path is checked and quoted into
 * the text, which is written whole with a mark in it. Reading looks for that mark to tell the
 * program's entry from a user's, and falls back to comparing the text. Writing and removing do not
 * look at who owns the entry, so a caller has to read it first. No state is kept between calls.
 */
#include "app/session/autostart.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// One argument of an Exec line, always quoted. Inside quotes the format wants `"`, `` ` ``, `$`
// and `\` escaped with a backslash; the string escapes of every value are undone before that, so
// each of those backslashes is written twice.
std::string exec_argument(std::string_view text) {
  // For a$b the file holds "a\\$b": undoing the string escapes leaves \$, undoing the quoting
  // leaves $. A backslash is written as four, which become two, then one.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

}  // namespace

std::optional<fs::path> autostart_entry_path(const EnvLookup& env) {
  // A relative XDG_CONFIG_HOME counts as unset: with conf there and HOME=/home/u, the entry is
  // /home/u/.config/autostart/tidewell.desktop.
  if (const auto config = env("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config) / "autostart" / "tidewell.desktop";
  if (const auto home = env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "autostart" / "tidewell.desktop";
  return std::nullopt;
}

std::string autostart_entry_text(const fs::path& program) {
  const std::string& path = program.native();
  const auto refuse = [&](const char* why) {
    return Error(why).context("The program's path cannot start it with the session: " +
                              path_to_text(program));
  };
  if (!program.is_absolute()) throw refuse("it is not absolute");
  if (!is_valid_utf8(path)) throw refuse("it is not UTF-8");
  // Bytes are compared as unsigned: where char is signed, the 0xC3 that begins an é would be
  // negative and fall below 0x20. A newline let through would end the Exec line early.
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7f) throw refuse("it holds a control character");
  // The format writes it as "%%", but GLib's launcher, which GNOME's session uses, looks for the
  // program under the written form and refuses the entry.
  if (path.find('%') != std::string::npos) throw refuse("it holds a percent sign");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Tidewell\n"
         "Comment=Watch folders and convert the images that arrive in them\n"
         "Exec=" +
         exec_argument(path) + " " + std::string(kBackgroundArg) +
         "\n"
         "Icon=tidewell\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n" +
         std::string(kWrittenMark) + "\n";
}

void write_autostart_entry(const fs::path& entry, const fs::path& program) {
  // Built first, so a path that is refused throws before a folder is made or an existing entry
  // replaced.
  const std::string text = autostart_entry_text(program);
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec)
    throw Error::from_code(ec).context("Failed to create " + path_to_text(entry.parent_path()));
  write_file_atomic(entry, text, "Failed to write " + path_to_text(atomic_temp_path(entry)),
                    "Failed to write " + path_to_text(entry));
}

void remove_autostart_entry(const fs::path& entry) {
  if (::remove(entry.c_str()) != 0 && errno != ENOENT)
    throw Error::from_errno(errno).context("Failed to remove " + path_to_text(entry));
}

AutostartEntry read_autostart_entry(const fs::path& entry, const fs::path& program) {
  std::string text;
  try {
    text = read_file(entry, FinalLink::refuse, kMaxAutostartEntryBytes);
  } catch (const Error& e) {
    // Nothing there: no file, or a file where a folder on the way should be.
    if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
      return {};
    // Counting it as the user's keeps set_switches from replacing or removing what could not be
    // examined.
    return {AutostartEntry::Kind::users_own, false};
  }
  const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return {AutostartEntry::Kind::users_own, false};
  constexpr const char* kGroup = "Desktop Entry";
  if (!g_key_file_has_group(file.get(), kGroup)) return {AutostartEntry::Kind::users_own, false};
  // GLib returns FALSE both for a false value and for a missing or malformed one; the error tells
  // them apart, and then the caller's default is used.
  const auto flag = [&](const char* key, bool otherwise) {
    GError* error = nullptr;
    const bool value = g_key_file_get_boolean(file.get(), kGroup, key, &error);
    if (error) {
      g_error_free(error);
      return otherwise;
    }
    return value;
  };
  const std::string mark_key(kWrittenMark.substr(0, kWrittenMark.find('=')));
  bool ours = flag(mark_key.c_str(), false);
  if (!ours && !program.empty()) {
    // Earlier versions wrote the entry without the mark.
    try {
      // The mark is the last line, so cutting from it to the end gives the unmarked text. The
      // match is byte for byte: an unmarked entry edited by hand, or written for another path,
      // stays the user's. A path that is refused throws, and ours stays false.
      std::string earlier = autostart_entry_text(program);
      earlier.erase(earlier.find(kWrittenMark));
      ours = text == earlier;
    } catch (const Error&) {
    }
  }
  // Enabled does not depend on the kind: a user's entry without either key counts as enabled.
  return {ours ? AutostartEntry::Kind::ours : AutostartEntry::Kind::users_own,
          !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true)};
}

bool autostart_entry_enabled(const fs::path& entry) {
  // The empty program skips the comparison with the unmarked text, which affects the kind alone.
  return read_autostart_entry(entry, {}).enabled;
}

}  // namespace tw
