#pragma once

#include <string>
#include <string_view>

namespace tw {

// The request address for `suffix` ("chat/completions", "messages") under a base address:
// trailing slashes dropped; a base that already ends in the suffix is used as it is; a base
// with a path gets the suffix appended, one with a bare host "/v1/" and the suffix.
std::string ai_endpoint_url(std::string_view base, std::string_view suffix);

}  // namespace tw
