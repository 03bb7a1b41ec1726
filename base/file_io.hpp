#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tw {

inline constexpr std::string_view kTempSuffix = ".kestrane-tmp";

// Whether a link as the last component of a path is followed when a file is opened. Refused,
// the open fails with ELOOP, so a name swapped for a link at the last moment is never read
// through.
enum class FinalLink { follow, refuse };

// Opens a regular file for reading. Anything else (a folder, a FIFO, a device) fails at once
// without blocking, with EISDIR or EINVAL as the cause.
UniqueFd open_regular_file(const std::filesystem::path& path,
                           FinalLink final_link = FinalLink::follow);

// No limit on what read_file takes: for files the system itself made, or whose size is checked
// on the way in.
inline constexpr std::uint64_t kAnyFileSize = std::numeric_limits<std::uint64_t>::max();
// What a text file of settings, a script or a prompt may hold. A larger one is no such file.
inline constexpr std::uint64_t kMaxTextFileBytes = 16 * 1024 * 1024;

// The whole content of a file; the cause is the operating-system error. A file of more than
// `max_bytes` (as it says, or as it reads: it may grow, and a sparse file says what it likes)
// fails with EFBIG before it takes that much memory; nothing is reserved up front beyond what a
// file may hold.
std::string read_file(const std::filesystem::path& path, FinalLink final_link = FinalLink::follow,
                      std::uint64_t max_bytes = kAnyFileSize);

// The whole content of a file that must be UTF-8 text; other bytes fail like a read error, and
// so does a file of more than `max_bytes`.
std::string read_text_file(const std::filesystem::path& path,
                           std::uint64_t max_bytes = kMaxTextFileBytes);

// The sibling that write_file_atomic writes before renaming it: `path` followed by kTempSuffix.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// Writes `bytes` to the sibling named with kTempSuffix, then renames it over `path`, so a
// reader never sees a half-written file. The sibling is not removed when either step fails.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// As above, with `write_context` in front of a failure to write the sibling and
// `rename_context` in front of a failure to rename it.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       std::string write_context, std::string rename_context);

// Opens `path` for writing, created when missing and emptied when present.
UniqueFd open_for_writing(const std::filesystem::path& path);

// Writes every byte, retrying interrupted writes.
void write_all(int fd, std::string_view bytes);

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tw
