/*
 * Compares the watch and output folders of the tasks as text, without looking at the disk. Each
 * path becomes a key of lower-cased components, and three passes over the keys look for reserved
 * outputs, outputs nesting with another task's watch, and nesting watches. Validation then logs
 * each finding and gathers the names of the tasks it disables. Every pass reads the same two key
 * lists, whose positions match those of the tasks.
 */
#include "core/engine/run/task_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"

namespace tw {

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A component beginning with "{" stands for any component.
bool components_match(std::string_view a, std::string_view b) {
  return a.starts_with('{') || b.starts_with('{') || equal_ignoring_ascii_case(a, b);
}

// One key equals the other or leads it. Empty keys nest with nothing.
bool keys_nest(const PathKey& a, const PathKey& b) {
  if (a.empty() || b.empty()) return false;
  // Comparing just the shorter length makes the test work both ways: output /pics/in/out and watch
  // /pics/in nest, as the first three components (#abs, pics, in) agree.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!components_match(a[i], b[i])) return false;
  }
  return true;
}

// The reserved folder that `output` enters right below `watch`, compared text for text.
const std::string* reserved_below(const PathKey& watch, const PathKey& output) {
  // Past this check output has at least one component more than watch, so output[watch.size()]
  // below exists.
  if (output.size() <= watch.size()) return nullptr;
  for (std::size_t i = 0; i < watch.size(); ++i) {
    if (output[i] != watch[i]) return nullptr;
  }
  // The result points into the caller's key, so that key must outlive it. For watch /in and output
  // /in/_originals/x this is component 2, "_originals".
  const std::string& next = output[watch.size()];
  if (next == "_originals" || next == "_kestrane_failed") return &next;
  return nullptr;
}

}  // namespace

PathKey path_key(const std::filesystem::path& path) {
  PathKey key;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == "." || text == "..") continue;  // empty: a trailing separator
    // The root: no name can hold a '/'.
    if (text.find_first_not_of('/') == std::string::npos) {
      // The marker keeps the two kinds of path apart: /a gives {#abs, a} while a relative a gives
      // {a}, and these do not nest.
      key.emplace_back("#abs");
      continue;
    }
    key.push_back(ascii_lower(to_text_lossy(text)));
  }
  return key;
}

std::vector<PathViolation> find_path_violations(std::span<const Task> tasks) {
  std::vector<PathKey> watch_keys;
  std::vector<PathKey> output_keys;
  for (const Task& task : tasks) {
    watch_keys.push_back(path_key(task.watch));
    output_keys.push_back(path_key(task.output));
  }

  std::vector<PathViolation> found;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (const std::string* reserved = reserved_below(watch_keys[i], output_keys[i])) {
      found.push_back(
          {fmt::format(
               "Task [{}]: output directory must not be inside the reserved watch directory "
               "\"{}\": {}",
               tasks[i].name, *reserved, path_to_text(tasks[i].output)),
           {tasks[i].name}});
    }
  }
  // Ordered pairs, since output and watch play different parts: both (i, j) and (j, i) are tried.
  // Just the task that writes the output is disabled.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    for (std::size_t j = 0; j < tasks.size(); ++j) {
      if (i == j || !keys_nest(output_keys[i], watch_keys[j])) continue;
      found.push_back({fmt::format("Task [{}]: output directory {} covers the watch of task [{}] "
                                   "at {} (anti-recursion)",
                                   tasks[i].name, path_to_text(tasks[i].output), tasks[j].name,
                                   path_to_text(tasks[j].watch)),
                       {tasks[i].name}});
    }
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // Nesting of two watches is symmetric, so starting at i + 1 reports each pair once. Neither
    // task takes precedence, so both are disabled.
    for (std::size_t j = i + 1; j < tasks.size(); ++j) {
      if (!keys_nest(watch_keys[i], watch_keys[j])) continue;
      found.push_back({fmt::format("Tasks [{}] and [{}] have overlapping watch directories: {}",
                                   tasks[i].name, tasks[j].name, path_to_text(tasks[i].watch)),
                       {tasks[i].name, tasks[j].name}});
    }
  }
  return found;
}

std::set<std::string> validate_task_paths(std::span<const Task> tasks, const EngineLog& log) {
  std::set<std::string> disabled;
  for (const PathViolation& violation : find_path_violations(tasks)) {
    write_engine_log(
        log, "ERROR",
        fmt::format("Path validation violation (task disabled): {}", violation.message));
    // A task named in several violations is logged for each but held once in the set.
    disabled.insert(violation.tasks.begin(), violation.tasks.end());
  }
  return disabled;
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  // The error_code overload reports a failure here instead of throwing.
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return path;
  return current / path;
}

}  // namespace tw
