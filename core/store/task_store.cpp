/*
 * Turns task.toml into Task values and back. Loading parses the text, reads it through a field
 * table and then adds what the file does not hold, the name and the folder. A scan runs that load
 * on one folder after another and turns its errors into warnings. Saving writes the paths as they
 * stand in the Task, so loading and then saving replaces a typed "~" with the full path.
 */
#include "core/store/task_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/task_folder.hpp"
#include "core/store/toml_decode.hpp"
#include "core/store/toml_writer.hpp"

namespace tw {

namespace td = toml_decode;

namespace {

// Row order counts: it is the order of the array form and of reports about missing keys, so with
// both paths absent `watch` is named. Absent `enabled` and `recursive` keep the initial values of
// Task, and an absent `notify` stays unset.
constexpr std::array<td::Field<Task>, 5> kTaskFields{{
    {"watch", td::Need::required, td::store<&Task::watch, td::read_path>},
    {"output", td::Need::required, td::store<&Task::output, td::read_path>},
    {"enabled", td::Need::defaulted, td::store<&Task::enabled, td::read_bool>},
    {"notify", td::Need::optional, td::store<&Task::notify, td::read_bool>},
    {"recursive", td::Need::defaulted, td::store<&Task::recursive, td::read_bool>},
}};
constexpr td::RecordSpec<Task> kTaskSpec{"struct Task", kTaskFields};

// The last component that names something, as for "a/b/" or "a/b/."; nothing for a root,
// an empty path or one ending in "..".
std::optional<std::filesystem::path> last_name(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> last;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // A relative path has an empty root_directory, which `last` can't equal because empty parts were
  // skipped above.
  if (!last || *last == ".." || *last == path.root_directory()) return std::nullopt;
  return last;
}

}  // namespace

Task parse_task_toml(std::string_view text) {
  // The Value keeps a reference to `document`, so the table needs a name that outlives the
  // reading.
  const toml::table document = td::parse_document(text);
  return td::read_record(td::Value(document), kTaskSpec);
}

std::string task_toml_text(const Task& task) {
  // TOML text must be UTF-8 while a POSIX path may hold other bytes; such a path is refused here,
  // before anything is written.
  const auto text_of = [](const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native()))
      throw Error("path contains invalid UTF-8 characters").context("task.toml 序列化失败");
    return path.native();
  };
  TomlWriter writer;
  writer.string("watch", text_of(task.watch));
  writer.string("output", text_of(task.output));
  writer.boolean("enabled", task.enabled);
  // Writing the key only when it is set keeps "follow the default" distinct from an explicit
  // false.
  if (task.notify) writer.boolean("notify", *task.notify);
  writer.boolean("recursive", task.recursive);
  return writer.text();
}

Task load_task(const std::filesystem::path& dir) {
  const auto name = last_name(dir);
  if (!name) throw Error("任务目录缺少名称");
  const std::filesystem::path file = dir / kTaskTomlName;
  const std::string text =
      with_context("Failed to read " + path_to_text(file), [&] { return read_text_file(file); });
  Task task = with_context("Failed to parse task.toml: " + path_to_text(dir),
                           [&] { return parse_task_toml(text); });
  // The name is for display and may differ from the folder's bytes when these are not UTF-8; `dir`
  // keeps the exact path.
  task.name = to_text_lossy(name->native());
  task.dir = dir;
  // A "~" typed into task.toml by hand means the home folder, as it does in the forms.
  task.watch = expand_home(task.watch);
  task.output = expand_home(task.output);
  return task;
}

TaskScan scan_tasks(const std::filesystem::path& data_dir) {
  TaskScan scan;
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / kTasksDirName, ec);
  // A tasks folder that is missing or can't be opened gives an empty scan without a warning.
  if (ec) return scan;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that breaks off still has the entries gathered so far loaded.
    if (ec) break;
    entries.push_back(it->path());
  }
  // One parent for all, so this orders by name, byte by byte.
  std::stable_sort(entries.begin(), entries.end());

  for (const auto& entry : entries) {
    struct stat st {};
    // stat follows links, so a link to a folder is read as a task, while a broken link ends up as
    // a warning.
    if (::stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      scan.warnings.push_back("Non-directory entry under tasks, skipped: " + path_to_text(entry));
      continue;
    }
    try {
      scan.tasks.push_back(load_task(entry));
    } catch (const Error& e) {
      scan.warnings.push_back("Task [" + to_text_lossy(entry.filename().native()) +
                              "]: " + e.full());
    }
  }
  return scan;
}

void save_task_toml(const std::filesystem::path& dir, const Task& task) {
  std::string text = task_toml_text(task);
  if (text.empty() || text.back() != '\n') text += '\n';
  const std::filesystem::path file = dir / kTaskTomlName;
  // The two texts name different files, the temporary sibling and the final one, so the message
  // tells which step failed.
  write_file_atomic(file, text, "Failed to write " + path_to_text(atomic_temp_path(file)),
                    "Failed to finalize " + path_to_text(file));
}

}  // namespace tw
