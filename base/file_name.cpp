/*
 * Splits a name at its last dot into views of the caller's characters, so with_extension turns
 * "a.tar.gz" and "webp" into "a.tar.webp".
 */
#include "base/file_name.hpp"

namespace tw {

FileNameParts split_file_name(std::string_view name) {
  if (name == "..") return {name, std::nullopt};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string with_extension(std::string_view name, std::string_view extension) {
  std::string out(split_file_name(name).stem);
  out += '.';
  out += extension;
  return out;
}

}  // namespace tw
