/*
 * Recognises a file by what stat reports: recording and checking both go through file_identity, so
 * a change of device, inode, size or modification time makes the check fail.
 */
#include "core/engine/history/kept_original.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"

namespace tw {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Seconds and nanoseconds fold into one count: 2 s and 5 ns become 2000000005.
  return FileIdentity{
      static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
      static_cast<std::uint64_t>(st.st_size),
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<KeptOriginal> keep_original(const std::filesystem::path& path) {
  // A path that is not UTF-8 would be stored with U+FFFD and never found again.
  if (!is_valid_utf8(path.native())) return std::nullopt;
  const auto identity = file_identity(path);
  if (!identity) return std::nullopt;
  return KeptOriginal{path.native(), *identity};
}

bool still_kept(const KeptOriginal& original) {
  // A missing file gives nullopt, which equals no identity.
  return file_identity(std::filesystem::path(original.path)) == original.identity;
}

}  // namespace tw
