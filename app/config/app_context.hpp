#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/asset_table.hpp"
#include "app/config/permissions.hpp"

namespace tw {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};

// "major.minor.patch", optionally followed by "-pre" and "+build". Throws tw::Error.
SemanticVersion parse_semantic_version(std::string_view text);

struct AppIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A window defined up front. Options of other systems are left out; unset means the
// shell's default.
struct WindowConfig {
  std::string label, url, title;
  double width = 0, height = 0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool decorations = true, create = true, visible = true, focus = true, focusable = true,
       center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false,
       content_protected = false;
  bool shadow = true;
  std::optional<std::string> theme;  // unset: follow the system
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, incognito = false,
       use_https_scheme = false;
  bool javascript_disabled = false, browser_extensions_enabled = false, allow_link_preview = true;
  bool general_autofill = true;
  std::optional<bool> devtools;
  std::string scroll_bar_style = "default";
};

struct SecuritySettings {
  std::string content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool freeze_prototype = false;
  // The server completes each page's policy with its nonces and script hashes.
  bool modify_page_policies = true;
  bool asset_protocol_enabled = true;
  std::vector<std::string>
      asset_scope;  // path patterns; "$APPDATA" stands for the app's data folder
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct AppConfiguration {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool with_global_api = true;
  UpdaterSettings updater;
  std::string frontend_dist;
  std::string dev_url;
  std::string bundle_icon;
};

// 32 x 32 pixels, RGBA (not premultiplied), rows top to bottom.
struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfiguration configuration;
  AppIdentity identity;
  WindowIcon default_window_icon;
  AccessControlTable permissions;
  AssetTable assets;
  // Injected into every page before its own scripts, in order.
  std::vector<std::string> global_api_scripts;
};

// The application's reverse-domain identifier; its data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "org.tidewell.app";

// The start-up record: constants only, no input or output.
AppContext build_app_context(AssetTable assets);

}  // namespace tw
