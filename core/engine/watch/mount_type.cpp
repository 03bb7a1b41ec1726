/*
 * Finds the file system that holds a path by device number, and sorts FUSE types by whether their
 * changes can be missed. The path's device comes from stat; each mount table line is split into
 * fields and matched on its third. The type found is the string that fuse_may_miss_events judges,
 * by name alone.
 */
#include "core/engine/watch/mount_type.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"

namespace tw {

namespace {

// FUSE file systems of a local disk or image, mounted with a subtype ("fuse.ntfs-3g") when not
// over a block device.
constexpr std::array<std::string_view, 12> kLocalFuse = {
    "ntfs-3g",  "lowntfs-3g", "exfat",   "exfat-fuse", "fuse2fs",       "fuse-ext2",
    "ext4fuse", "apfs-fuse",  "hfsfuse", "squashfuse", "squashfuse_ll", "fuse-zip",
};

// Runs of spaces count as one separator. The fields are views into `line`, so they are valid only
// as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

// "8:17" as a device number.
std::optional<dev_t> device_of(std::string_view field) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned int major_number = 0, minor_number = 0;
  const std::string_view major_text = field.substr(0, colon), minor_text = field.substr(colon + 1);
  const auto a =
      std::from_chars(major_text.data(), major_text.data() + major_text.size(), major_number);
  const auto b =
      std::from_chars(minor_text.data(), minor_text.data() + minor_text.size(), minor_number);
  // Parsing stops at the first character that is no digit, so the end is checked too: "8:17x" is
  // refused, and so is "8:" with its empty half.
  if (a.ec != std::errc() || a.ptr != major_text.data() + major_text.size() ||
      b.ec != std::errc() || b.ptr != minor_text.data() + minor_text.size())
    return std::nullopt;
  return makedev(major_number, minor_number);
}

}  // namespace

std::optional<std::string> mount_type_in(std::string_view mountinfo, dev_t device) {
  std::optional<std::string> type;
  while (!mountinfo.empty()) {
    const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    const std::vector<std::string_view> fields = fields_of(mountinfo.substr(0, end));
    // A last line without a newline has `end` at the full size; going one past it would be
    // undefined, hence the limit.
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    // ID, parent ID, major:minor, root, mount point, options, optional fields ending at "-",
    // then the type.
    if (fields.size() < 8 || device_of(fields[2]) != device) continue;
    // Optional fields start at index 6 and may be absent. In "40 1 8:17 / /data rw - ext4
    // /dev/sdb1 rw" the dash is at 6 and the type at 7.
    const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end()) continue;
    // A later line mounts over an earlier one.
    type = std::string(*(dash + 1));
  }
  return type;
}

std::optional<std::string> mount_type_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  try {
    return mount_type_in(read_file("/proc/self/mountinfo"), st.st_dev);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Meant for FUSE types only: "ext4" would also give true. "fuse.ntfs-3g" is cut to "ntfs-3g",
// which is listed and gives false; "fuse.sshfs" is not and gives true.
bool fuse_may_miss_events(std::string_view type) {
  if (type == "fuseblk") return false;
  if (!type.starts_with("fuse.")) return true;
  const std::string_view subtype = type.substr(5);
  return std::find(kLocalFuse.begin(), kLocalFuse.end(), subtype) == kLocalFuse.end();
}

}  // namespace tw
