#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The policy of every page the program serves. Pages load scripts, styles and fonts from
// their own origin only, images and media also through the asset scheme, and connect to
// nothing but their origin and the command channel: all network traffic is the backend's.
// WebKitGTK matches custom schemes by their scheme form ("asset:", "ipc:").
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' asset: data:; media-src 'self' asset:; connect-src 'self' ipc:; "
    "font-src 'self' data:; object-src 'none'; base-uri 'self'";

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Splits a policy text into its directives, in order ("; " or ";" between directives, spaces
// between sources; empty directives dropped).
std::vector<CspDirective> parse_csp(std::string_view policy);

// The text form: name and sources joined by single spaces, directives joined by "; ".
std::string format_csp(const std::vector<CspDirective>& directives);

// The policy of one served page: "script-src" gains 'self' (unless present), a nonce source
// for each script nonce and the script hashes, when there are nonces or hashes; "style-src"
// gains 'self' and a nonce source for each style nonce, when there are style nonces. A
// directive the policy lacks is added at its end.
std::string complete_csp(std::string_view policy, const std::vector<std::string>& script_nonces,
                         const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& script_hashes);

}  // namespace tw
