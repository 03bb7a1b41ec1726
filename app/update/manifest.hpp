#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/update/version.hpp"

namespace tw {

// The update server's answer, for this program's platform:
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64>"}}}
// `notes` and `pub_date` may be absent; `signature` is the base64 text of a minisign
// signature file.
struct UpdateManifest {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

// The platform key of this build, such as "linux-x86_64".
std::string_view update_platform();

// Reads a manifest for `platform`; throws tw::Error for anything that is not one: unknown
// keys, wrong types, a version or date in another form, a missing platform entry, an address
// that is not https.
UpdateManifest parse_update_manifest(std::string_view text, std::string_view platform);

}  // namespace tw
