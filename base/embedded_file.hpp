#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tw {

// A file of the source tree compiled into the program, under its file name.
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

// The data of the file called `name`, if there is one.
inline std::optional<std::string_view> find_embedded(std::span<const EmbeddedFile> files,
                                                     std::string_view name) {
  for (const EmbeddedFile& file : files)
    if (file.name == name) return file.data;
  return std::nullopt;
}

}  // namespace tw
