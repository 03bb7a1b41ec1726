#include "core/engine/attempt/attempt_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "base/error.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

// What lies at `path` itself, a link not followed.
std::optional<FileIdentity> identity_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

void AttemptFiles::add(const fs::path& path) {
  // Written again by the attempt (in place, as a second conversion does): what counts is the
  // last file written.
  files_.insert_or_assign(path.lexically_normal(), identity_at(path));
}

bool AttemptFiles::contains(const fs::path& path) const {
  return files_.count(path.lexically_normal()) > 0;
}

void AttemptFiles::delete_all(const EngineLog& log) const noexcept {
  for (const auto& [path, identity] : files_) {
    // Gone, replaced, or written over in place by someone else: not the attempt's any more.
    if (!identity || identity_at(path) != identity) continue;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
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
