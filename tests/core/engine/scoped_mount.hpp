#pragma once

// Real file-system faults for tests: a tiny tmpfs fills up (ENOSPC), a read-only bind mount
// refuses writes (EROFS), and a tmpfs is another file system for moves (EXDEV). Mounting needs
// root; a test that cannot mount skips and says why.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tw {

class ScopedMount {
 public:
  // A tmpfs of `size` (as mount(8) writes it, "64k") over the folder `where`.
  static std::optional<ScopedMount> tmpfs(const std::filesystem::path& where,
                                          const std::string& size, std::string& why) {
    const std::string options = "size=" + size;
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    return ScopedMount(where);
  }

  // `from` seen again, read-only, at `where`.
  static std::optional<ScopedMount> read_only_bind(const std::filesystem::path& from,
                                                   const std::filesystem::path& where,
                                                   std::string& why) {
    if (::mount(from.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    ScopedMount mounted(where);
    if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    return mounted;
  }

  ScopedMount(ScopedMount&& other) noexcept : where_(std::exchange(other.where_, {})) {}
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount() {
    if (!where_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
  }

 private:
  explicit ScopedMount(std::filesystem::path where) : where_(std::move(where)) {}
  std::filesystem::path where_;
};

}  // namespace tw
