#include "core/engine/run_once_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/engine/placement.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entry names of a folder, read in full and the folder closed at once, so deep trees hold
// no handles open; nothing when it cannot be opened.
std::vector<std::string> list_names(const fs::path& folder) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return names;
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
  if (::stat(folder.c_str(), &st) != 0) return;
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
    if (known && S_ISLNK(st.st_mode)) continue;
    if (known && S_ISDIR(st.st_mode)) {
      // A folder already entered, reached again through a bind mount, is not listed twice.
      if (!is_reserved(name) && visited.insert({st.st_dev, st.st_ino}).second) {
        std::vector<std::string> names = list_names(path);
        stack.push_back({std::move(path), std::move(names)});
      }
      continue;
    }
    if (is_collected_file(name)) files.push_back(std::move(path));
  }
}

std::vector<fs::path> list_direct_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

}  // namespace tw
