#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw {

// One task folder in memory. `name` and `dir` come from the folder; the rest from `task.toml`.
struct Task {
  std::string name;
  std::filesystem::path watch;
  std::filesystem::path output;
  std::filesystem::path dir;
  bool enabled = true;
  bool recursive = false;
  std::optional<bool> notify;  // unset follows `notify_default`

  friend bool operator==(const Task&, const Task&) = default;
};

}  // namespace tw
