#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// The plugin commands granted to the pages, in byte order. Both windows get the same grants;
// every plugin command not listed is refused. The application's own commands need no grant.
inline constexpr std::array<std::string_view, 108> kGrantedPluginCommands = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|exit",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|hide",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Labels (glob patterns) of the windows the grants are for.
inline constexpr std::array<std::string_view, 2> kGrantedWindows = {"main", "tray-menu"};

// The addresses the opener may open (glob patterns over the whole address).
inline constexpr std::array<std::string_view, 4> kOpenerUrlScope = {"mailto:*", "tel:*", "http://*",
                                                                    "https://*"};

// The granted plugin commands the shell answers: those the pages call. The others answer
// "Command {} not found", as a name nothing answers does.
inline constexpr std::array<std::string_view, 18> kServedPluginCommands = {
    "plugin:app|bundle_type",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:window|close",
    "plugin:window|hide",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// The permission table as the application context holds it.
struct AccessControlTable {
  std::span<const std::string_view> granted_commands = kGrantedPluginCommands;
  std::span<const std::string_view> window_patterns = kGrantedWindows;
  std::span<const std::string_view> opener_url_scope = kOpenerUrlScope;
};

// Who makes a call: the calling window's label, and whether its page is one the program
// serves itself (a page loaded from anywhere else may call nothing).
struct CommandCaller {
  std::string_view window_label;
  bool app_origin = true;
};

enum class CommandRoute {
  App,     // an application command: the command dispatcher's
  Plugin,  // a granted plugin command the shell answers
};

// A name beginning with "plugin:" names a plugin command.
bool is_plugin_command(std::string_view command) noexcept;
// The plugin's name: the text between "plugin:" and the first "|".
std::string_view plugin_name(std::string_view command) noexcept;

// Whether `command` is granted to a window labelled `window_label`.
bool is_granted(const AccessControlTable& table, std::string_view command,
                std::string_view window_label) noexcept;

// Where every page call enters. Throws tw::Error "Command {} not allowed by ACL" for a plugin
// command not granted to the caller (and for any call from a page the program does not
// serve), and "Command {} not found" for a granted plugin command no page uses.
CommandRoute route_command(const AccessControlTable& table, std::string_view command,
                           const CommandCaller& caller);

// "Command {} not found": the answer to a name nothing answers.
std::string command_not_found(std::string_view command);

// Throws tw::Error "Not allowed to open url {}" for an address outside the opener's scope.
void check_open_url(const AccessControlTable& table, std::string_view url);

}  // namespace tw
