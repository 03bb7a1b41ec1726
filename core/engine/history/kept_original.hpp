#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// What a file was at one moment: enough to tell it later from another file that has since
// taken its name (a rename keeps all four; a new file differs in at least its inode or time).
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Where processing left a history row's original (its place in "_originals" or
// "_kestrane_failed", or its source path when it stayed there) and what it was then.
struct KeptOriginal {
  std::string path;
  FileIdentity identity;

  friend bool operator==(const KeptOriginal&, const KeptOriginal&) = default;
};

// The identity of the regular file at `path`, links followed; nothing for anything else.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The record for the original now at `path`; nothing when there is no regular file there.
std::optional<KeptOriginal> keep_original(const std::filesystem::path& path);

// Whether the file at the kept path is still the one that was kept there.
bool still_kept(const KeptOriginal& original);

}  // namespace tw
