/*
 * Turns a script's save settings into a destination folder and a file stem, throwing an Error that
 * quotes the offending value. The folder is checked as text before it is joined to the output
 * folder; the disk is not consulted.
 */
#include "core/engine/attempt/save_target.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/file_name.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/placement.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// A drive prefix such as "C:" would make the folder absolute where drive letters exist; it is
// refused everywhere so a script behaves the same on every machine.
bool looks_absolute(std::string_view dir) {
  if (dir.starts_with('/') || dir.starts_with('\\')) return true;
  std::size_t pos = 0;
  // next_code_point moves pos past the first character, so a colon right after a character of
  // several bytes is caught too.
  if (next_code_point(dir, pos) && pos < dir.size() && dir[pos] == ':') return true;
  return fs::path(std::string(dir)).is_absolute();
}

// Splits at both kinds of slash and keeps empty parts: "a\b//c" gives "a", "b", "" and "c".
std::vector<std::string_view> split_separators(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

fs::path save_folder(const fs::path& output, const std::optional<std::string>& dir) {
  if (!dir || dir->empty()) return output;
  if (looks_absolute(*dir))
    throw Error(fmt::format("save.dir must be a relative path, got an absolute path \"{}\"", *dir));
  const auto parts = split_separators(*dir);
  // Whole parts are compared, so "a/../b" is refused while "a..b" passes.
  for (const auto part : parts)
    if (part == "..") throw Error(fmt::format("save.dir must not contain \"..\": \"{}\"", *dir));
  for (const auto part : parts)
    if (part == kOriginalsDirName || part == kFailedDirName)
      throw Error(
          fmt::format("save.dir must not enter the reserved directory \"{}\": \"{}\"", part, *dir));
  // Joining with an absolute path would discard `output`, so the absolute check has to come first.
  return output / fs::path(*dir);
}

std::string save_stem(const std::string& current_name, const std::optional<std::string>& name) {
  if (!name) return std::string(split_file_name(current_name).stem);
  // These names are refused before the split below, which would otherwise be asked for the stem of
  // something that names no file.
  if (name->empty() || *name == "." || *name == "..")
    throw Error(
        fmt::format("invalid save.name (must not be empty, \".\" or \"..\"): \"{}\"", *name));
  if (name->find_first_of("/\\") != std::string::npos)
    throw Error(fmt::format(
        "invalid save.name (must not contain path separators or relative components): \"{}\"",
        *name));
  return std::string(split_file_name(*name).stem);
}

}  // namespace tw
