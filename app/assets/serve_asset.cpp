/*
 * Turns a request target into a response from the embedded table. The target is reduced to a
 * decoded path and tried against the table under up to four keys, and the key that matched then
 * decides the MIME type. HTML pages also get fresh nonces written over their placeholders, and the
 * same nonces, with the page's script hashes, go into the content security policy.
 */
#include "app/assets/serve_asset.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "app/config/content_security_policy.hpp"
#include "base/error.hpp"
#include "core/log/log.hpp"
#include "core/log/log_format.hpp"

namespace tw {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view mime_type_of(std::string_view path) {
  struct Kind {
    std::string_view extension, mime;
  };
  // Each extension includes its dot and must end the path, so .js does not match a .json file and
  // the order here does not matter.
  static constexpr std::array<Kind, 10> kKinds{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& kind : kKinds)
    if (path.ends_with(kind.extension)) return kind.mime;
  return "application/octet-stream";
}

// Replaces every occurrence of `placeholder` with its own fresh nonce; returns the nonces.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const NonceSource& nonce) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(std::to_string(nonce()));
    page.replace(at, placeholder.size(), nonces.back());
    // Steps past the inserted nonce, so the search goes on in the text after it.
    at += nonces.back().size();
  }
  return nonces;
}

void log_miss(const AssetLog& log, std::string_view message) {
  if (log)
    log(message);
  else
    log_event("app::assets", LogLevel::Debug, message);
}

}  // namespace

std::uint64_t random_nonce() {
  // Runs once per process; sodium_init returns 1 when the library was already set up, which counts
  // as ready.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Error("The random number generator cannot start");
  std::uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  return value;
}

std::string asset_request_path(std::string_view target) {
  // Both cuts come before decoding, so an encoded %3F or a trailing %2F stays in the path.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.ends_with('/')) target.remove_suffix(1);
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    // For example, %41 becomes 4 * 16 + 1 = 65, the letter A; an incomplete or non-hex escape is
    // copied as it stands.
    if (target[i] == '%' && i + 2 < target.size() && hex_value(target[i + 1]) >= 0 &&
        hex_value(target[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view target,
                          const NonceSource& nonce, const AssetLog& log) {
  std::string name = asset_request_path(target);
  if (name.empty())
    name = "index.html";
  else if (name.front() == '/')
    name.erase(0, 1);

  AssetResponse response;
  const auto try_path = [&](std::string key) {
    auto bytes = table.get(key);
    if (!bytes) return false;
    response.path = std::move(key);
    response.body = std::move(*bytes);
    return true;
  };
  // For /docs/ the keys are /docs, /docs.html, /docs/index.html and /index.html, in that order.
  if (!try_path("/" + name)) {
    log_miss(log, "Asset `" + name + "` not found; fallback to " + name + ".html");
    if (!try_path("/" + name + ".html")) {
      log_miss(log, "Asset `" + name + "` not found; fallback to " + name + "/index.html");
      if (!try_path("/" + name + "/index.html")) {
        log_miss(log, "Asset `" + name + "` not found; fallback to index.html");
        if (!try_path("/index.html")) throw Error("The embedded pages have no index.html");
      }
    }
  }

  response.mime_type = mime_type_of(response.path);
  if (response.path.ends_with(".html")) {
    const auto script_nonces = fill_nonces(response.body, kScriptNoncePlaceholder, nonce);
    const auto style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder, nonce);
    // The hashes are looked up by the key that matched, so a page served as a fallback gets its
    // own hashes, not those of the requested path.
    response.content_security_policy =
        complete_csp(policy, script_nonces, style_nonces, table.script_hashes(response.path));
  }
  return response;
}

}  // namespace tw
