#pragma once

#include <filesystem>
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

// The whole content of a file; the cause is the operating-system error.
std::string read_file(const std::filesystem::path& path, FinalLink final_link = FinalLink::follow);

// The whole content of a file that must be UTF-8 text; other bytes fail like a read error.
std::string read_text_file(const std::filesystem::path& path);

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
