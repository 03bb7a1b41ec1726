/*
 * Fills the start-up record from constants and the asset table passed in, and parses version
 * texts. The program's version goes into the record twice, as text in the configuration and parsed
 * in the identity. A malformed version therefore makes build_app_context throw, and no record
 * comes back.
 */
#include "app/config/app_context.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include "app/config/app_icon.hpp"
#include "app/config/content_security_policy.hpp"
#include "app/config/global_api_scripts.hpp"
#include "base/error.hpp"
#include "core/log/version.hpp"

namespace tw {

namespace {

// The maker's update server and the public half of its signing key.
constexpr std::string_view kUpdateEndpoint =
    "https://updates.tidewell.org/updates/tidewell/latest.json";
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUNBRTlFMTYyRTE3MDlBNApSV1NrQ1JjdUZwNnVyRX"
    "RlSWVYK1A3enFsMnBvVVo2YzVWY3pGQ296MnpONERjTTVDOFFQbzc3bwo=";

// Reads one part as an unsigned decimal number; `whole` only serves the message. from_chars stops
// at the first character that is no digit, so "1x" leaves `end` short and is refused, a number
// beyond 64 bits fails through `ec`, and "0" passes while "01" does not.
std::uint64_t version_number(std::string_view text, std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text.front() == '0'))
    throw Error("Invalid version: " + std::string(whole));
  return value;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Tidewell";
  w.width = 1000;
  w.height = 680;
  w.min_width = 860;
  w.min_height = 600;
  w.decorations = false;
  return w;
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The '+' is cut off before the '-' is looked for, because build metadata may hold dashes:
  // "1.2.3+a-b" has the metadata "a-b" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (v.build_metadata.empty()) throw Error("Invalid version: " + std::string(text));
  }
  // Only the first dash splits, so "1.2.3-rc-1" gives the pre-release "rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (v.pre_release.empty()) throw Error("Invalid version: " + std::string(text));
  }
  const auto dot1 = core.find('.');
  // Without a first dot the second search is skipped, as npos + 1 would wrap to 0 and search from
  // the start again.
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) throw Error("Invalid version: " + std::string(text));
  v.major = version_number(core.substr(0, dot1), text);
  v.minor = version_number(core.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = version_number(core.substr(dot2 + 1), text);
  return v;
}

AppContext build_app_context(AssetTable assets) {
  const std::string version(app_version());
  AppConfiguration config;
  config.product_name = "Tidewell";
  config.main_binary_name = "tidewell";
  config.version = version;
  config.identifier = kAppIdentifier;
  config.windows.push_back(main_window());
  config.security.content_security_policy = kContentSecurityPolicy;
  // "$APPDATA" stays plain text here; resolve_asset_scope is what turns it into a folder.
  config.security.asset_scope = {"$APPDATA/**"};
  config.updater.endpoints = {std::string(kUpdateEndpoint)};
  config.updater.pubkey = kUpdatePublicKey;
  config.frontend_dist = "../dist";
  config.dev_url = "http://localhost:3021";
  config.bundle_icon = "icons/icon.ico";

  AppIdentity identity{"Tidewell", parse_semantic_version(version), "", "", "app"};
  return AppContext{
      std::move(config),   std::move(identity), default_window_icon(), AccessControlTable{}, assets,
      global_api_scripts()};
}

}  // namespace tw
