#pragma once

#include <filesystem>
#include <vector>

namespace tw {

// Appends every file below `folder` to `files`, depth first in listing order: the files of a
// sub-folder come before the entries that follow it. Links are left out, to files and folders
// alike: none is an input, and a linked folder is never entered. Also left out: the reserved
// folders, names ending in ".kestrane-tmp" and names that are not UTF-8. Failures to list are
// silent.
void collect_task_files(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& files);

// Every direct entry of `folder` in listing order, unfiltered; a failing step ends the listing
// with what was read, and a folder that cannot be opened gives nothing.
std::vector<std::filesystem::path> list_direct_entries(const std::filesystem::path& folder);

}  // namespace tw
