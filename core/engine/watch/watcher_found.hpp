#pragma once

#include <cstddef>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/engine/watch/watcher.hpp"

// Private to the watcher's own sources.

namespace tw {

// Found entries go to the handler in events of at most this many paths, as they are found, so
// a listing of a large folder never holds all its paths at once.
inline constexpr std::size_t kFoundChunk = 512;

// Found entries on their way to the handler, in chunks. Used on the watcher's thread only.
class Watcher::Found {
 public:
  explicit Found(Watcher& watcher) : watcher_(watcher) {}
  Found(const Found&) = delete;
  Found& operator=(const Found&) = delete;

  void add(std::filesystem::path path) {
    paths_.push_back(std::move(path));
    if (paths_.size() >= kFoundChunk) flush();
  }
  void flush() {
    if (!paths_.empty()) watcher_.report(WatchEventKind::found, std::exchange(paths_, {}));
  }

 private:
  Watcher& watcher_;
  std::vector<std::filesystem::path> paths_;
};

}  // namespace tw
