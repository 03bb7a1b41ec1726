#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A file name split into stem and extension. Unlike std::filesystem, "name." has an empty
// extension, and ".hidden" and ".." have none.
struct FileNameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

FileNameParts split_file_name(std::string_view name);

// The stem of `name` followed by a dot and `extension`.
std::string with_extension(std::string_view name, std::string_view extension);

}  // namespace tw
