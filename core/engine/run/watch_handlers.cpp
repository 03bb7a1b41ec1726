#include "core/engine/run/watch_handlers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_name.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace tw {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempSuffix = ".kestrane-tmp";

bool is_reserved_name(std::string_view name) {
  return name == "_originals" || name == "_kestrane_failed";
}

// Temporary files of the engine's atomic writes. Names that are not UTF-8 pass.
bool is_temp_file(const fs::path& path) {
  const std::string name = path.filename().native();
  return is_valid_utf8(name) && name.ends_with(kTempSuffix);
}

// Any component at all, also above the watch folder. Components that are not UTF-8 pass.
bool is_in_reserved_folder(const fs::path& path) {
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (is_valid_utf8(text) && is_reserved_name(text)) return true;
  }
  return false;
}

bool ascii_equal_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_task_settings_file(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::optional<std::string_view> extension = split_file_name(name).extension;
  return extension &&
         (ascii_equal_lower(*extension, "lua") || ascii_equal_lower(*extension, "toml"));
}

// `path` lies inside `folder`: its leading components are those of `folder`.
bool is_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// The components of `path` that name something, "." and empty ones (a trailing separator)
// left out.
std::vector<fs::path> named_parts(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path)
    if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// Looks at a reported path as its watch saw it: down from the task's watch folder, never
// through a link. A report read only after a folder on the way was swapped for a link would
// otherwise describe whatever the link leads to. A path outside the watch folder is looked at
// as it is.
std::optional<struct stat> look_below(const SharedTask& task, const fs::path& path) {
  struct stat st {};
  const std::vector<fs::path> top = task ? named_parts(task->watch) : std::vector<fs::path>{};
  const std::vector<fs::path> all = named_parts(path);
  if (top.empty() || all.size() <= top.size() || !std::equal(top.begin(), top.end(), all.begin())) {
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
  }
  UniqueFd dir(::open(task->watch.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  for (std::size_t i = top.size(); dir && i + 1 < all.size(); ++i) {
    if (all[i] == "..") return std::nullopt;
    dir = UniqueFd(
        ::openat(dir.get(), all[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir || ::fstatat(dir.get(), all.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  return st;
}

const WatchEvent* event_of(const WatchNotice& notice) {
  return std::get_if<WatchEvent>(&notice);
}

}  // namespace

void on_task_file_event(const TaskFileContext& context, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  if (event->kind == WatchEventKind::ended) {
    // The watch folder went away, and with it the watch. What it reported last may have been
    // looked at in its new place or through what took its old one; the files themselves are
    // elsewhere now. The watches are built again, so a folder made anew there is watched.
    for (const fs::path& path : event->paths)
      context.pending->forget_below(path, context.task);
    if (context.inbox) context.inbox->request_reload();
    if (context.watch_changed) context.watch_changed();
    return;
  }
  if (event->kind == WatchEventKind::started) {  // names the folder, which is no input
    if (context.watch_changed) context.watch_changed();
    return;
  }
  const bool gone =
      event->kind == WatchEventKind::removed || event->kind == WatchEventKind::moved_out;
  for (const fs::path& path : event->paths) {
    // A link is no file of the watch folder's, whatever it leads to.
    const std::optional<struct stat> found = look_below(context.task, path);
    if (!found || !S_ISREG(found->st_mode)) {
      // A file taken away while it waited (by a run of the task while the engine is paused, say)
      // waits no more: the count of files waiting follows the folder, not the next settle.
      if (gone) context.pending->forget(path, context.task);
      continue;
    }
    const struct stat& st = *found;
    if (is_temp_file(path) || is_in_reserved_folder(path)) continue;
    if (context.is_own_write && context.is_own_write(path)) continue;
    context.pending->record(path, PendingEntry{.size = static_cast<std::uint64_t>(st.st_size),
                                               .task = context.task,
                                               .script = context.script,
                                               .last_seen = context.clock(),
                                               .file = FileId::of(st)});
  }
}

void on_tasks_dir_event(Inbox& inbox, const fs::path& tasks_dir, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  if (event->kind == WatchEventKind::ended) {  // the folder watched went away
    inbox.request_reload();
    return;
  }
  for (const fs::path& path : event->paths) {
    if (path == tasks_dir || (is_inside(path, tasks_dir) && is_task_settings_file(path))) {
      inbox.request_reload();
      return;
    }
  }
}

void on_config_dir_event(Inbox& inbox, const fs::path& config_path, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  for (const fs::path& path : event->paths) {
    if (path == config_path) {
      inbox.request_reload();
      return;
    }
  }
}

}  // namespace tw
