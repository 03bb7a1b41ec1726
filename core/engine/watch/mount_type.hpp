#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The file-system type that a /proc/self/mountinfo text gives the mount of device `device`
// ("ext4", "fuse.sshfs", "fuseblk"); nothing when no line names that device.
std::optional<std::string> mount_type_in(std::string_view mountinfo, dev_t device);

// The type of the mount that holds `path`, as /proc/self/mountinfo gives it; nothing when the
// path or the table cannot be read.
std::optional<std::string> mount_type_of(const std::filesystem::path& path);

// Whether a FUSE file system of mount type `type` may change without an event here. FUSE over a
// local block device ("fuseblk": ntfs-3g, exfat-fuse) and the FUSE file systems of local disks
// and images see every change pass through this machine, and do not. Any other may (sshfs,
// rclone, s3fs, gvfs, and one that names no subtype, as bindfs): listing it costs some time,
// missing its files loses them.
bool fuse_may_miss_events(std::string_view type);

}  // namespace tw
