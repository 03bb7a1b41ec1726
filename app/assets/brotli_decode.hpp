#pragma once

#include <optional>
#include <span>
#include <string>

namespace tw {

// Decodes `stored` as exactly one brotli stream; nothing when it is not one (corrupt,
// truncated, or followed by further bytes).
std::optional<std::string> brotli_decode(std::span<const unsigned char> stored);

}  // namespace tw
