#pragma once

#include <filesystem>
#include <optional>

#include "core/script/file_info.hpp"

namespace tw {

// The file a dry run tries its script on: among the direct entries of `watch`, in byte order
// of their names, the first regular file (a link to one counts) that is neither a reserved
// folder nor a temporary file. Nothing when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> dry_run_sample(const std::filesystem::path& watch);

// The record a script is handed for `path`; the size is 0 when it cannot be read right now.
FileInfo sample_file_info(const std::filesystem::path& path);

}  // namespace tw
