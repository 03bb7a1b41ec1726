#include "core/engine/run/run_once_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/engine/attempt/placement.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry names of a folder, read in full and the folder closed at once, so deep trees hold
// no handles open; nothing when it cannot be opened. A link in the folder's place is not
// followed: a folder swapped for one after it was looked at is not listed through it.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  return names;
}

bool is_reserved(std::string_view name) {
  return name == kOriginalsDirName || name == kFailedDirName;
}

bool is_collected_file(std::string_view name) {
  return is_valid_utf8(name) && !name.ends_with(kTempSuffix);
}

struct OpenFolder {
  fs::path path;
  std::vector<std::string> names;
  std::size_t next = 0;
};

}  // namespace

// Walks with a stack of its own rather than by recursion: folder depth is whatever lies on
// the disk, and must not decide how deep the call stack goes.
void collect_task_files(const fs::path& folder, std::vector<fs::path>& files) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::set<FolderId> visited{{st.st_dev, st.st_ino}};
  std::vector<OpenFolder> stack;
  stack.push_back({folder, list_names(folder)});
  while (!stack.empty()) {
    OpenFolder& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    fs::path path = top.path / name;
    const bool known = ::lstat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      // A folder already entered, reached again through a bind mount, is not listed twice.
      if (!is_reserved(name) && visited.insert({st.st_dev, st.st_ino}).second) {
        std::vector<std::string> names = list_names(path);
        stack.push_back({std::move(path), std::move(names)});
      }
      continue;
    }
    // Links, FIFOs, sockets and devices are no pictures of the user's; one that cannot be
    // looked at is left to processing, which looks again.
    if (known && !S_ISREG(st.st_mode)) continue;
    if (is_collected_file(name)) files.push_back(std::move(path));
  }
}

std::vector<fs::path> list_direct_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const std::string& name : list_names(folder))
    entries.push_back(folder / name);
  return entries;
}

}  // namespace tw
