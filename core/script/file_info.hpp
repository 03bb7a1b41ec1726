#pragma once

#include <cstdint>
#include <string>

namespace tw {

// One file as a task script sees it; the same keys form the table passed to `on_file`.
struct FileInfo {
  std::string path;  // full path as text, ill-formed bytes replaced
  std::string name;
  std::string stem;
  std::string ext;  // lower case, without the dot, empty when there is none
  std::uint64_t size = 0;
};

}  // namespace tw
