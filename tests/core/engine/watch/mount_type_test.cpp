#include "core/engine/watch/mount_type.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/engine/watch/watch_folder.hpp"
#include "tests/core/engine/bindfs_mount.hpp"
#include "tests/core/engine/scoped_mount.hpp"
#include "tests/temp_dir.hpp"

namespace fs = std::filesystem;

namespace tw {
namespace {

// Lines as /proc/self/mountinfo writes them: optional fields (none, one, two) before the "-".
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 8:17 / /media/usb rw,nosuid shared:40 master:2 - fuseblk /dev/sdb1 rw,user_id=0\n"
    "41 22 0:50 / /home/ada/nas rw,nosuid - fuse.sshfs ada@nas:/photos rw,user_id=1000\n"
    "42 22 0:51 / /home/ada/drive rw - fuse.rclone drive: rw\n"
    "43 22 0:52 /src /mnt/bind rw - fuse /tmp/src rw,allow_other\n"
    "44 22 7:0 / /mnt/image rw - fuse.ntfs-3g /dev/loop0 rw\n"
    "45 22 0:53 / /mnt/over rw - tmpfs tmpfs rw\n"
    "46 45 0:53 / /mnt/over rw - tmpfs again rw\n"
    "broken line\n"
    "47 22 0:54 / /mnt/cut rw - \n"
    "48 22 x:54 / /mnt/odd rw - nfs4 server:/ rw";

TEST(MountType, ReadsTheTypeOfTheDevicesMount) {
  struct Case {
    dev_t device;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {makedev(8, 1), "ext4"},         {makedev(8, 17), "fuseblk"}, {makedev(0, 50), "fuse.sshfs"},
      {makedev(0, 51), "fuse.rclone"}, {makedev(0, 52), "fuse"},    {makedev(7, 0), "fuse.ntfs-3g"},
      {makedev(0, 53), "tmpfs"},       // the later of two lines
      {makedev(0, 54), std::nullopt},  // a line that names no type
      {makedev(9, 9), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mount_type_in(kMountinfo, c.device), c.type)
        << major(c.device) << ":" << minor(c.device);
  EXPECT_EQ(mount_type_in("", makedev(8, 1)), std::nullopt);
}

TEST(MountType, OnlyFuseOfALocalDiskSeesEveryChange) {
  struct Case {
    const char* type;
    bool may_miss;
  };
  const Case cases[] = {
      {"fuseblk", false},        {"fuse.ntfs-3g", false},
      {"fuse.exfat", false},     {"fuse.exfat-fuse", false},
      {"fuse.fuse2fs", false},   {"fuse.sshfs", true},
      {"fuse.rclone", true},     {"fuse.s3fs", true},
      {"fuse.gvfsd-fuse", true}, {"fuse", true},
      {"fuse.", true},           {"fuse.ntfs-3g.x", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuse_may_miss_events(c.type), c.may_miss) << c.type;
}

// bindfs mounts with no subtype ("fuse"), as a FUSE file system whose origin the table does not
// tell: it counts as a share, so the engine's share tests, which use it as one, keep meaning it.
TEST(MountType, ABindfsMountIsPlainFuseAndASharedFolderAndATmpfsIsNeither) {
  TempDir dir;
  const fs::path src = dir.path() / "src", mnt = dir.path() / "mnt", ram = dir.path() / "ram";
  for (const fs::path& folder : {src, mnt, ram})
    fs::create_directories(folder);
  std::string why;
  const auto tmpfs = ScopedMount::tmpfs(ram, "64k", why);
  if (!tmpfs) GTEST_SKIP() << "no tmpfs: " << why;
  EXPECT_EQ(mount_type_of(ram), "tmpfs");
  EXPECT_FALSE(on_network_file_system(ram));
  EXPECT_EQ(mount_type_of(dir.path() / "missing"), std::nullopt);
  const auto mounted = BindfsMount::mount(src, mnt, why);
  if (!mounted) GTEST_SKIP() << why;
  EXPECT_EQ(mount_type_of(mnt), "fuse");
  EXPECT_TRUE(on_network_file_system(mnt));
}

}  // namespace
}  // namespace tw
