#pragma once

#include <filesystem>
#include <map>
#include <optional>

#include "core/engine/engine_log.hpp"
#include "core/engine/history/kept_original.hpp"

namespace tw {

// The files one attempt at a file wrote: the only ones it may write over or delete, and the
// ones it takes away again when it fails, so that no intermediate or partial output of a failed
// attempt stays behind to be taken for a picture of the user's later.
class AttemptFiles {
 public:
  // Records the file now at `path` (compared after lexical normalisation) as this attempt's.
  void add(const std::filesystem::path& path);

  bool contains(const std::filesystem::path& path) const;

  // Deletes every recorded file that is still exactly the one written (same device, inode,
  // size and modification time); one that has gone, was replaced, or was written over in place
  // by someone else stays. A file that cannot be deleted is logged as a WARN and left: the
  // attempt's own error is the one that matters.
  void delete_all(const EngineLog& log) const noexcept;

 private:
  std::map<std::filesystem::path, std::optional<FileIdentity>> files_;
};

}  // namespace tw
