/*
 * Replaces the folder variable in scope patterns and decides whether a file path falls under the
 * resulting patterns.
 */
#include "app/config/asset_scope.hpp"

namespace tw {

std::optional<std::filesystem::path> app_data_folder(std::string_view identifier,
                                                     const EnvLookup& env) {
  auto base = user_data_folder(env);
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::vector<std::string> resolve_asset_scope(const std::vector<std::string>& patterns,
                                             const std::optional<std::filesystem::path>& app_data) {
  constexpr std::string_view kVariable = "$APPDATA";
  std::vector<std::string> resolved;
  for (const auto& pattern : patterns) {
    if (!pattern.starts_with(kVariable)) {
      resolved.push_back(pattern);
      continue;
    }
    const std::string_view rest = std::string_view(pattern).substr(kVariable.size());
    // "$APPDATAX" is another variable, not this one.
    if (!rest.empty() && rest.front() != '/') {
      resolved.push_back(pattern);
      continue;
    }
    if (!app_data) continue;
    resolved.push_back(app_data->string() + std::string(rest));
  }
  return resolved;
}

}  // namespace tw

#include <system_error>

#include "app/config/glob.hpp"

namespace tw {

bool asset_path_in_scope(const std::vector<std::string>& resolved_scope,
                         const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(path, ec);
  // A path that can't be resolved counts as out of scope.
  if (ec) return false;
  const std::string text = real.string();
  for (const auto& pattern : resolved_scope)
    if (glob_match(pattern, text)) return true;
  return false;
}

}  // namespace tw
