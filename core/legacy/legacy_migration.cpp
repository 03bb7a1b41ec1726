/*
 * Moves the tasks of an older configuration into task folders, each holding settings, a script and
 * a prompt file. For each task, the name, script and watch path are worked out before its folder
 * is made, so a refusal there leaves no folder behind. Problems of a task come back as text and
 * the loop goes on, while problems of the configuration or the shared tasks folder are thrown. The
 * configuration is replaced last.
 */
#include "core/legacy/legacy_migration.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/file_name.hpp"
#include "base/utf8.hpp"
#include "core/legacy/legacy_script.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/general_config.hpp"
#include "core/store/task.hpp"
#include "core/store/task_create.hpp"
#include "core/store/task_folder.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace {

constexpr const char* kFolderExists = "同名任务目录已存在，不覆盖";

}  // namespace

std::optional<std::string> migrate_legacy_task(const LegacyTask& legacy,
                                               const std::filesystem::path& data_dir) {
  // Comes first because the name is used below both as a path component and inside the script's
  // comment lines.
  try {
    validate_task_name(legacy.name);
  } catch (const Error& e) {
    return e.message();
  }
  const std::filesystem::path dir = data_dir / kTasksDirName / std::filesystem::path(legacy.name);
  struct stat st {};
  // lstat does not follow links, so even a dangling symlink of this name counts as existing.
  if (::lstat(dir.c_str(), &st) == 0) return kFolderExists;

  std::string script;
  try {
    script = legacy_task_script(legacy);
  } catch (const Error& e) {
    return e.message();
  }

  std::filesystem::path watch;
  try {
    watch = entered_task_folder(TaskFolder::watch, legacy.watch.native());
  } catch (const Error& e) {
    return e.message();
  }

  std::error_code ec;
  // Creates only the parent, because create_directories would accept an existing task folder
  // without an error.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return "创建任务目录失败: " + Error::from_code(ec).full();
  // The folder itself comes from one mkdir, so a folder that appeared since the check above
  // is still never written into.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    if (errno == EEXIST) return kFolderExists;
    return "创建任务目录失败: " + Error::from_errno(errno).full();
  }

  Task task;
  task.name = legacy.name;
  task.watch = watch;
  // A legacy task has no output folder of its own, so the watched folder serves as both.
  task.output = watch;
  task.dir = dir;
  task.enabled = legacy.enabled;
  task.notify = legacy.notify;
  try {
    save_task_toml(dir, task);
  } catch (const Error& e) {
    return e.full();
  }
  try {
    write_file(dir / kScriptName, script);
  } catch (const Error& e) {
    return "写入 script.lua 失败: " + e.full();
  }
  try {
    write_ai_prompt(dir / kAiPromptName);
  } catch (const Error& e) {
    return "写入 AI_PROMPT.md 失败: " + e.full();
  }
  return std::nullopt;
}

MigrationReport migrate_legacy_tasks(const std::filesystem::path& config_path,
                                     const std::filesystem::path& data_dir) {
  const std::string where = path_to_text(config_path);
  const std::string text =
      with_context("读取配置失败: " + where, [&] { return read_text_file(config_path); });
  const LegacyConfig config =
      with_context("配置解析失败: " + where, [&] { return load_legacy_config(text); });

  MigrationReport report;
  // Without tasks there is nothing to move: no folder is made and the configuration is left alone.
  if (config.tasks.empty()) return report;

  const std::filesystem::path tasks = data_dir / kTasksDirName;
  std::error_code ec;
  std::filesystem::create_directories(tasks, ec);
  if (ec) throw Error::from_code(ec).context("创建任务目录失败: " + path_to_text(tasks));

  for (const LegacyTask& task : config.tasks) {
    if (const auto reason = migrate_legacy_task(task, data_dir))
      report.skipped.push_back(task.name + "（" + *reason + "）");
    else
      report.migrated.push_back(task.name);
  }
  if (!report.skipped.empty()) return report;

  const std::filesystem::path backup =
      config_path.parent_path() / with_extension(config_path.filename().native(), "toml.bak");
  // The copy must succeed before the rewrite drops the tasks from the configuration; an earlier
  // backup of the same name is replaced.
  std::filesystem::copy_file(config_path, backup, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) throw Error::from_code(ec).context("备份配置失败: " + path_to_text(backup));
  rewrite_general_config(config_path, config.general);
  return report;
}

}  // namespace tw
