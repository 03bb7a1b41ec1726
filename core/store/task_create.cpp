#include "core/store/task_create.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/store/data_dir.hpp"
#include "core/store/task.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace {

bool is_refused(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

void validate_task_name(std::string_view name) {
  if (trim_white_space(name).empty()) throw Error("任务名不能为空");
  if (name == "." || name == "..") throw Error("任务名不能是 \".\" 或 \"..\"");
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const auto cp = next_code_point(name, pos);
    if (cp && is_refused(*cp))
      throw Error("任务名含非法字符 \"" + std::string(name.substr(start, pos - start)) +
                  "\": " + std::string(name));
  }
}

std::filesystem::path create_task_dir(const std::filesystem::path& data_dir, std::string_view name,
                                      const std::filesystem::path& watch,
                                      const std::filesystem::path& output) {
  validate_task_name(name);
  const std::filesystem::path dir = data_dir / kTasksDirName / std::filesystem::path(name);
  const auto exists_error = [&] { return Error("任务目录已存在: " + path_to_text(dir)); };
  const auto create_error = [&](const Error& cause) {
    return cause.context("Failed to create task directory: " + path_to_text(dir));
  };

  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) throw create_error(Error::from_code(ec));
  // One mkdir decides: of two creations racing for the name, exactly one gets the folder, and
  // anything already standing there (a folder, a file, a link, even a broken one) is kept.
  if (::mkdir(dir.c_str(), 0777) != 0) {
    const int err = errno;
    // Only something a user could open counts as an existing task; a link that leads nowhere
    // is in the way of the creation, and the system's own words say so.
    struct stat st {};
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0) throw exists_error();
    throw create_error(Error::from_errno(err));
  }

  Task task;
  task.name = std::string(name);
  task.watch = watch;
  task.output = output;
  task.dir = dir;
  with_context("写入 task.toml 失败", [&] { save_task_toml(dir, task); });
  with_context("写入 script.lua 失败",
               [&] { write_file(dir / kScriptName, default_task_script()); });
  with_context("写入 AI_PROMPT.md 失败", [&] { write_ai_prompt(dir / kAiPromptName); });
  return dir;
}

void write_ai_prompt(const std::filesystem::path& path) {
  write_file(path, ai_prompt_guide());
}

}  // namespace tw
