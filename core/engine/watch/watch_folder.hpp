#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tw {

// How often a folder on a network file system is listed besides being watched: another
// machine's writes raise no inotify event on this one.
inline constexpr std::chrono::milliseconds kNetworkListPeriod{3000};
// How often a watch folder that is not there yet, or that a link leads to, is looked at again.
inline constexpr std::chrono::milliseconds kWatchFolderLookPeriod{1000};

// Where a task's watch folder leads, decided before it is watched or listed.
//
// A watch folder whose final component is a symbolic link (a user's own "~/Dropbox" pointing
// elsewhere) is followed only when the link belongs to this user or to root, as the kernel's
// protected-symlinks rule has it: a link made by another user who may write beside the folder
// would otherwise send the user's pictures, and the files placed beside them, wherever that user
// chose. Links of a chain are held to the same rule, each in turn; the folders above the final
// component are reached as the kernel reaches them.
struct WatchFolder {
  enum class State {
    folder,   // a folder is there: `path`
    missing,  // nothing is there yet: `path` is where it will be
    refused,  // a link of another user's, or something that is no folder: `refusal` says which
  };
  State state = State::missing;
  // The folder to watch and to place reserved folders in: the task's own, or where its links
  // lead. Never a link itself.
  std::filesystem::path path;
  // The task's folder as entered, when it is a link: whether it still leads to `path` is looked
  // at again while the folder is watched.
  std::optional<std::filesystem::path> link;
  // For `refused`: the link of another user's, with its owner, or the path that is no folder.
  std::filesystem::path refused_path;
  std::optional<uid_t> owner;

  bool operator==(const WatchFolder&) const = default;
};

// Looks at `entered`, following a final link of this user's or root's; never throws.
WatchFolder find_watch_folder(const std::filesystem::path& entered);

// The error that tells why a `refused` folder is neither watched nor listed.
Error watch_folder_refusal(const WatchFolder& folder);

// Whether `folder` lies on a network file system (NFS, SMB, CIFS, 9p, Ceph, and FUSE but for
// local disks: `fuse_may_miss_events`), whose other writers raise no event here. False when it
// cannot be looked at.
bool on_network_file_system(const std::filesystem::path& folder);

// Tells folders on a network file system; tests make any folder count as one.
using NetworkCheck = std::function<bool(const std::filesystem::path&)>;

}  // namespace tw
