/*
 * Turns file watcher notices into work for the engine: pending entries for a task's input files,
 * and reload requests when task settings or the config file change. Each handler first takes the
 * event out of the notice and returns on an error notice, then goes through the event's paths.
 * Task files must pass the filters for type, name, folder and own writes before they are recorded.
 * The two folder handlers compare paths only and never look at the disk, so a deleted settings
 * file also triggers a reload.
 */
#include "core/engine/watch_handlers.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_name.hpp"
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
  // The last component is tested too, so both `/in/_originals/a.png` and a file itself named
  // `_originals` are skipped.
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (is_valid_utf8(text) && is_reserved_name(text)) return true;
  }
  return false;
}

// A link is no file of the watch folder's, whatever it leads to.
bool is_regular_file_itself(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// `lower` must already be lower case, as only `text` is folded: `TOML` matches `toml`, but not the
// other way round.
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
  // Whole components are compared, so `/w/tasks2/a.lua` is not inside `/w/tasks` although the text
  // begins alike. Nothing is resolved on disk, and a folder counts as inside itself.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

const WatchEvent* event_of(const WatchNotice& notice) {
  return std::get_if<WatchEvent>(&notice);
}

}  // namespace

void on_task_file_event(const TaskFileContext& context, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  for (const fs::path& path : event->paths) {
    // Paths that were removed or moved away fail here as well, so such events record nothing.
    if (!is_regular_file_itself(path)) continue;
    if (is_temp_file(path) || is_in_reserved_folder(path)) continue;
    // With no callback set, no path counts as an own write.
    if (context.is_own_write && context.is_own_write(path)) continue;
    // A file that vanishes after the check above is still recorded, with size 0.
    const std::uint64_t size = size_or_zero(path);
    context.pending->record(path, PendingEntry{.size = size,
                                               .task = context.task,
                                               .script = context.script,
                                               .last_seen = context.clock()});
  }
}

void on_tasks_dir_event(Inbox& inbox, const fs::path& tasks_dir, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  for (const fs::path& path : event->paths) {
    if (path == tasks_dir || (is_inside(path, tasks_dir) && is_task_settings_file(path))) {
      // One request covers the whole event, so the remaining paths need no look.
      inbox.request_reload();
      return;
    }
  }
}

void on_config_dir_event(Inbox& inbox, const fs::path& config_path, const WatchNotice& notice) {
  const WatchEvent* event = event_of(notice);
  if (event == nullptr) return;
  for (const fs::path& path : event->paths) {
    // Other files in the same folder are ignored; `config_path` must be spelled as the watcher
    // reports it.
    if (path == config_path) {
      inbox.request_reload();
      return;
    }
  }
}

}  // namespace tw
