/*
 * Keeps the files one attempt has written, so that they can be deleted if it fails. Each path is
 * stored with the device and inode found there when it was added, and deletion skips a path that
 * now shows another file.
 */
#include "core/engine/attempt_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace fs = std::filesystem;

void AttemptFiles::add(const fs::path& path) {
  struct stat st {};
  std::optional<Identity> identity;
  if (::lstat(path.c_str(), &st) == 0) identity = Identity{st.st_dev, st.st_ino};
  // Adding a path again replaces its identity, so a rewritten file is matched by its latest inode.
  files_.insert_or_assign(path.lexically_normal(), identity);
}

bool AttemptFiles::contains(const fs::path& path) const {
  return files_.count(path.lexically_normal()) > 0;
}

void AttemptFiles::delete_all(const EngineLog& log) const noexcept {
  for (const auto& [path, identity] : files_) {
    struct stat st {};
    if (!identity || ::lstat(path.c_str(), &st) != 0) continue;
    if (st.st_dev != identity->dev || st.st_ino != identity->ino) continue;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
    // Saved at once, because formatting the message may change errno.
    const int error = errno;
    try {
      write_engine_log(log, "WARN",
                       fmt::format("Failed to delete {}, written by a failed attempt: {}",
                                   path_to_text(path), Error::from_errno(error).full()));
    } catch (...) {
      // Nothing more can be done about one leftover file; the attempt's error still goes up.
    }
  }
}

}  // namespace tw
