#pragma once

#include <string_view>

namespace tw {

// The system's version as the build knows it, for example "0.9.7".
std::string_view app_version() noexcept;

}  // namespace tw
