#pragma once

#include <string_view>

namespace tw {

// Whether `text` as a whole matches `pattern`, in which "*" stands for any run of
// characters (also none, also "/") and "?" for any one byte; every other byte stands for
// itself, compared case-sensitively.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace tw
