#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"

namespace tw {

// The folders whose files pages may load from disk. It only grows, for the life of the
// process. Every folder is held in canonical form (no "..", no links) and every request is
// judged by the canonical path of the file it names, so a link inside a scoped folder that
// points elsewhere reaches nothing. Files below a denied folder (the data directory, with the
// history, the AI key and the logs) are never served, whatever folder holds them.
class AssetScope {
 public:
  explicit AssetScope(std::vector<std::filesystem::path> denied = {});
  AssetScope(const AssetScope&) = delete;
  AssetScope& operator=(const AssetScope&) = delete;

  // Adds an existing folder and everything below it. Refused (false): a relative path, a
  // folder that does not exist, the root folder, a folder inside a denied one.
  bool allow_directory(const std::filesystem::path& folder);

  // Whether `file` is a regular file that may be served.
  bool allows(const std::filesystem::path& file) const;

  // Opens `file` for reading when it may be served. The check is made on the file actually
  // opened, so a link swapped in between cannot redirect the read.
  std::optional<UniqueFd> open(const std::filesystem::path& file) const;

  // The canonical folders, in the order they were added.
  std::vector<std::filesystem::path> folders() const;

 private:
  bool covers(const std::filesystem::path& canonical) const;

  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> allowed_;
  std::vector<std::filesystem::path> denied_;
};

}  // namespace tw
