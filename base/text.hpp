#pragma once

#include <string>
#include <string_view>

namespace tw {

// The Unicode White_Space property (U+0085, U+00A0, U+3000, U+2028 and the rest).
bool is_white_space(char32_t cp);

// `text` without leading and trailing White_Space characters. Ill-formed bytes are not space.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing of UTF-8 text, independent of the locale.
std::string to_lower(std::string_view text);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

}  // namespace tw
