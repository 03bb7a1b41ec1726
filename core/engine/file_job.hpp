#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/store/task.hpp"

namespace tw {

// A task as the engine shares it between its table, the pending files and the workers.
using SharedTask = std::shared_ptr<const Task>;
// A task's compiled script text, shared the same way.
using SharedScript = std::shared_ptr<const std::string>;

// Which file a path showed when it was reported: a path that shows another file by the time it
// is taken (the file replaced, or a folder on its way swapped for another or for a link) is not
// the one reported, and nothing reported it.
struct FileId {
  std::uint64_t device = 0, inode = 0;
  static FileId of(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  bool operator==(const FileId&) const = default;
};

// What a file was at one look: which file, its length, and its modification and status-change
// times. A file taken and found later in the same state has not changed since.
struct FileState {
  FileId file;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileState&) const = default;
};

// One settled file for a worker. It carries the task and script that were current when the
// file was reported, so a reload in between does not change how it is processed.
struct FileJob {
  std::filesystem::path path;
  SharedTask task;
  SharedScript script;
  std::optional<FileId> file = {};  // what was reported; nothing: whatever lies at `path`
};

}  // namespace tw
