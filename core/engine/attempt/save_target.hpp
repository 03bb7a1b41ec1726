#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// The folder a Save writes into: `output` itself for an absent or empty `dir`, else `output`
// joined with `dir` as written. Throws Error for an absolute `dir`, one with a ".." part, or one
// that enters a reserved folder.
std::filesystem::path save_folder(const std::filesystem::path& output,
                                  const std::optional<std::string>& dir);

// The stem of a saved file: `current_name`'s without `name`, else `name`'s. Throws Error for a
// `name` that is empty, "." or "..", or more than one plain file name.
std::string save_stem(const std::string& current_name, const std::optional<std::string>& name);

}  // namespace tw
