#pragma once

#include <string>

namespace tw {

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>" for a
// code without one. What the server sent as its phrase is not used.
std::string http_status_text(long code);

}  // namespace tw
