/*
 * Starts from the default settings, replaces them with the parsed file when stat finds one, and
 * adds the path to the error of whichever step fails.
 */
#include "core/engine/run/engine_config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"

namespace tw {

General read_engine_general(const std::filesystem::path& config_path) {
  General general;
  struct stat st {};
  if (::stat(config_path.c_str(), &st) == 0) {
    std::string text;
    try {
      text = read_text_file(config_path);
    } catch (const Error& e) {
      throw e.context(fmt::format("Failed to read config: {}", path_to_text(config_path)));
    }
    try {
      general = parse_general_config(text);
    } catch (const Error& e) {
      throw e.context(fmt::format("Failed to parse config: {}", path_to_text(config_path)));
    }
  }
  // Applies to defaults and file values alike: 0 becomes 1 and 20 becomes 8.
  general.workers = std::clamp<std::uint32_t>(general.workers, 1, kMaxWorkers);
  return general;
}

}  // namespace tw
