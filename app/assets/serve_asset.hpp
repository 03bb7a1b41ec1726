#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/assets/asset_table.hpp"

namespace tw {

// Texts a page carries where the server puts a fresh nonce for each response: in the
// nonce attribute of an inline <script> or <style> element.
inline constexpr std::string_view kScriptNoncePlaceholder = "__TW_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__TW_STYLE_NONCE__";

struct AssetResponse {
  std::string path;       // the table path that answered, such as "/index.html"
  std::string body;       // the served bytes
  std::string mime_type;  // "text/html", "text/javascript", "text/css", ...
  std::optional<std::string> content_security_policy;  // pages only
};

// A fresh nonce per call.
using NonceSource = std::function<std::uint64_t()>;
// Where the look-up's misses are reported.
using AssetLog = std::function<void(std::string_view)>;

// 8 random bytes from the system's generator.
std::uint64_t random_nonce();

// The request target's path as the table knows it: no query or fragment, one trailing "/"
// removed, percent escapes decoded (a malformed escape stays as it is).
std::string asset_request_path(std::string_view target);

// Answers a request for a file of the application's origin. A path that names no file falls
// back to path + ".html", path + "/index.html" and at last "index.html", so every request is
// answered as long as the table holds the main page. A page gets fresh nonces in place of
// the placeholders and `policy`, completed with them and the table's script hashes.
// Throws tw::Error only when the table has no main page.
AssetResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view target,
                          const NonceSource& nonce = random_nonce, const AssetLog& log = {});

}  // namespace tw
