#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/data_dir.hpp"

namespace tw {

// The origin every page of the program is served from.
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Whether the address belongs to the program's own pages (the origin itself, or a path
// below it). A dropped file, a link or a script must never replace a page with anything else.
bool is_app_page(std::string_view uri) noexcept;

// The address of a page of the program: "index.html" becomes "app://localhost/index.html".
std::string app_page_uri(std::string_view page);

// The absolute path an asset address names: the request path with its leading "/" removed
// and percent escapes decoded. Nothing for a path that does not decode to an absolute one or
// holds a NUL byte.
std::optional<std::filesystem::path> asset_request_file(std::string_view request_path);

// The web view's own data (local storage and the like): `identifier`/webview in
// $XDG_STATE_HOME, else ~/.local/state. Nothing without a home.
std::optional<std::filesystem::path> webview_data_folder(std::string_view identifier,
                                                         const EnvLookup& env = process_env);

// The folder a file dialog opens at: `given` when it names an existing folder by an absolute
// path, else the home folder. Left to itself, GTK's chooser opens on its "Recent" list, where a
// typed path does nothing. Nothing without either.
std::optional<std::filesystem::path> dialog_start_folder(std::optional<std::string_view> given,
                                                         const EnvLookup& env = process_env);

// The languages the web view reports to pages, read as the page-language command reads the
// locale: the first of LC_ALL, LC_MESSAGES and LANG that is set, and unless that is C or
// POSIX, the entries of LANGUAGE before it. "zh_CN.UTF-8" gives "zh-CN"; the C locale gives
// "en-US".
std::vector<std::string> preferred_languages(const EnvLookup& env = process_env);

}  // namespace tw
