#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/placement.hpp"

namespace tw {

namespace {

// The path's components: the root, then every name; repeated separators and "." after the
// first component do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && (part != "." || (parts.empty() && pos == 0))) parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (components(a.native()) == components(b.native())) return true;
  return to_lower(path_to_text(a)) == to_lower(path_to_text(b));
}

}  // namespace tw
