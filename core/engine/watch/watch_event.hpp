#pragma once

#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tw {

enum class WatchEventKind {
  created,
  modified,    // content written or closed after writing
  attributes,  // permissions, owner, times
  removed,
  moved_in,
  moved_out,
  found,    // already present in a folder that was just noticed or rescanned
  ended,    // the watched folder itself was moved, deleted or replaced; its watch is over
  started,  // an awaited watch folder appeared and is watched from now on
};

struct WatchEvent {
  WatchEventKind kind;
  std::vector<std::filesystem::path> paths;
};

// What a watcher hands its handler: an event, or an error it ran into.
using WatchNotice = std::variant<WatchEvent, Error>;
using WatchHandler = std::function<void(const WatchNotice&)>;

}  // namespace tw
