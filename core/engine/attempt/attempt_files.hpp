#pragma once

#include <cstdint>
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
  // size, modification time and status-change time); one that has gone, was replaced, or was
  // written over in place or had its permissions changed by someone else stays, even when its
  // modification time was set back. A file that cannot be deleted is logged as a WARN and left: the
  // attempt's own error is the one that matters.
  void delete_all(const EngineLog& log) const noexcept;

 private:
  struct Written {
    FileIdentity identity;
    std::int64_t ctime_ns = 0;  // any change to the file moves it, whatever its times say
    bool operator==(const Written&) const = default;
  };
  static std::optional<Written> written_at(const std::filesystem::path& path);

  std::map<std::filesystem::path, std::optional<Written>> files_;
};

}  // namespace tw
