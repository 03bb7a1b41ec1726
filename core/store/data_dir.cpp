/*
 * Resolves storage paths through a caller-supplied variable lookup, falling back from one source
 * to the next when a value is unusable.
 */
#include "core/store/data_dir.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace tw {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_data_folder(const EnvLookup& env) {
  // An empty or relative value is passed over, since neither is an absolute path, and HOME is
  // tried next.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path data_dir(const EnvLookup& env) {
  if (auto value = env("KESTRANE_DATA_DIR"); value && !value->empty() && is_valid_utf8(*value))
    return std::filesystem::path(*value);
  // With only HOME=/home/u set this gives /home/u/.local/share/kestrane; with none of the
  // variables set, ./kestrane.
  return user_data_folder(env).value_or(std::filesystem::path(".")) / "kestrane";
}

std::filesystem::path config_path(const EnvLookup& env) {
  return data_dir(env) / kConfigFileName;
}

}  // namespace tw
