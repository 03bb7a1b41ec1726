#pragma once

#include <filesystem>
#include <vector>

namespace tw {

// Appends every file below `folder` (nothing when it is a link) to `files`, depth first in listing
// order: the files of a sub-folder come before the entries that follow it. Only regular files are
// collected: links (to files and folders alike: none is an input, and a linked folder is never
// entered), FIFOs, sockets and devices are left out, as are the reserved folders, names ending in
// ".kestrane-tmp" and names that are not UTF-8. An entry that cannot be looked at is collected.
// Failures to list are silent.
void collect_task_files(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& files);

// Every direct entry of `folder` in listing order, unfiltered; a folder that cannot be opened,
// or is a link, gives nothing.
std::vector<std::filesystem::path> list_direct_entries(const std::filesystem::path& folder);

}  // namespace tw
