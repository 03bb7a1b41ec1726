#include "core/engine/watch/watch_folder.hpp"

#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "base/utf8.hpp"
#include "core/engine/watch/mount_type.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// The file system types whose other writers raise no event on this machine.
constexpr std::array<std::uint32_t, 5> kNetworkTypes = {
    0x6969,      // NFS
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x01021997,  // 9p
    0x00C36400,  // Ceph
};

// FUSE and FUSE over a block device alike; the mount's type tells them apart.
constexpr std::uint32_t kFuseMagic = 0x65735546;

// `path` without trailing separators, which would make the kernel follow a final link.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path())
    path = path.parent_path();
  return path;
}

bool may_follow(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

// The folder as the kernel reaches it, so `..` in a link's target means what it means there;
// the path as it is when it cannot be reached.
fs::path reached(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return ec ? folder : real;
}

// `path` spelled without `.`, `..` or links above its final component, which is kept as it is.
fs::path plainly(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return reached(path);
  return reached(path.parent_path()) / name;
}

}  // namespace

WatchFolder find_watch_folder(const fs::path& entered) {
  WatchFolder found;
  fs::path path = without_trailing_separator(entered);
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      found.state = WatchFolder::State::missing;
      found.path = links > 0 ? plainly(path) : path;
      return found;
    }
    if (!S_ISLNK(st.st_mode)) {
      found.path = links > 0 ? plainly(path) : path;
      if (S_ISDIR(st.st_mode)) {
        found.state = WatchFolder::State::folder;
      } else {
        found.state = WatchFolder::State::refused;
        found.refused_path = path;
      }
      return found;
    }
    if (links == kMostLinks || !may_follow(st.st_uid)) {
      found.state = WatchFolder::State::refused;
      found.path = path;
      found.refused_path = path;
      found.owner = st.st_uid;
      return found;
    }
    found.link = entered;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      found.state = WatchFolder::State::missing;
      found.path = path;
      return found;
    }
    target.resize(static_cast<std::size_t>(n));
    const fs::path next(target);
    path = without_trailing_separator(next.is_absolute() ? next : path.parent_path() / next);
  }
}

Error watch_folder_refusal(const WatchFolder& folder) {
  const std::string path = path_to_text(folder.refused_path);
  if (!folder.owner) return Error(fmt::format("Watch folder {} is not a folder", path));
  if (!may_follow(*folder.owner))
    return Error(fmt::format(
        "Watch folder {} is a symbolic link of another user's (uid {}), so it is not followed",
        path, *folder.owner));
  return Error(fmt::format("Watch folder {} leads through too many symbolic links", path));
}

bool on_network_file_system(const fs::path& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  if (type == kFuseMagic) {
    // sshfs, rclone or gvfs are shares; ntfs-3g or exfat-fuse on a local disk are not. A FUSE
    // mount not found in the table is taken for a share: listing it costs some time, missing
    // its files would lose them.
    const std::optional<std::string> mount = mount_type_of(folder);
    return !mount || fuse_may_miss_events(*mount);
  }
  for (const std::uint32_t network : kNetworkTypes)
    if (type == network) return true;
  return false;
}

}  // namespace tw
