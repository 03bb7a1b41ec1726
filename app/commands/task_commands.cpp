/*
 * Lists, creates, changes and removes the task folders under `tasks` in the data directory and
 * answers in JSON. Commands on an existing task go through task_dir, which checks the name and
 * that the folder is there, before they read or write in it. No task is held in memory between
 * calls, so each call works from the disk. Listing tasks, creating one and a missed asset request
 * also widen the host's asset scope by the watch and output folders, which is what lets a page
 * load files from them.
 */
#include "app/commands/task_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <vector>

#include "app/commands/asset_scope.hpp"
#include "app/commands/task_templates.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/engine/watch/watch_folder.hpp"
#include "core/script/script_vm.hpp"
#include "core/store/task.hpp"
#include "core/store/task_create.hpp"
#include "core/store/task_files.hpp"
#include "core/store/task_folder.hpp"
#include "core/store/task_store.hpp"

namespace tw {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The text before the first line feed, without a carriage return just before it.
std::string first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// What the engine makes of the task's watch folder: {"state": "folder"} (with
// "network_seconds", how often it is listed, when it is on a network file system),
// {"state": "missing"}, or {"state": "refused", "refusal": the message naming what is refused}.
ordered_json watch_state(const Task& task) {
  const WatchFolder folder = find_watch_folder(task.watch);
  switch (folder.state) {
    case WatchFolder::State::folder: {
      ordered_json state{{"state", "folder"}};
      if (on_network_file_system(folder.path))
        state["network_seconds"] =
            std::chrono::duration_cast<std::chrono::seconds>(kNetworkListPeriod).count();
      return state;
    }
    case WatchFolder::State::missing:
      return ordered_json{{"state", "missing"}};
    case WatchFolder::State::refused:
      break;
  }
  return ordered_json{{"state", "refused"}, {"refusal", watch_folder_refusal(folder).full()}};
}

// A script that cannot be read or compiled does not fail the listing: the first line of the error
// becomes the status, so a status other than "ok" is a message to show.
std::string script_status(const Task& task) {
  std::string source;
  try {
    source = read_text_file(task.dir / kScriptName);
  } catch (const Error& e) {
    return first_line(e.full());
  }
  try {
    compile_script(source);
  } catch (const Error& e) {
    return first_line(e.full());
  }
  return "ok";
}

ordered_json list_tasks(const CommandContext& context, const CallArgs&) {
  const TaskScan scan = scan_tasks(context.data_dir());
  ordered_json list = ordered_json::array();
  for (const Task& task : scan.tasks) {
    list.push_back(ordered_json{
        {"name", task.name},
        {"watch", path_to_text(task.watch)},
        {"output", path_to_text(task.output)},
        {"enabled", task.enabled},
        {"recursive", task.recursive},
        {"script_status", script_status(task)},
        {"watch_state", watch_state(task)},
    });
  }
  for (const auto& summary : list)
    allow_task_dirs_in_scope(context.host, summary["watch"].get<std::string>(),
                             summary["output"].get<std::string>());
  return list;
}

struct NewTask {
  std::string name;
  fs::path watch, output;
};

// Emptiness is judged after trimming, so a folder given as blanks is refused. The name is only
// trimmed here, not checked for being empty.
NewTask trimmed_new_task(const CommandContext& context, const CallArgs& args) {
  const std::string_view watch = trim_white_space(args.text("watch"));
  const std::string_view output = trim_white_space(args.text("output"));
  if (watch.empty() || output.empty()) throw Error("输入目录与输出目录不能为空");
  return NewTask{std::string(trim_white_space(args.text("name"))),
                 entered_task_folder(TaskFolder::watch, watch, context.env),
                 entered_task_folder(TaskFolder::output, output, context.env)};
}

fs::path create(const CommandContext& context, const NewTask& task) {
  return create_task_dir(context.data_dir(), task.name, task.watch, task.output);
}

// The answer of a creation: the new task folder's path as text; with `makeFolders`, the task's
// folders that are not there are made, and the answer says so: {"dir", "made": [folder, ...],
// "failed": [{"folder", "error"}, ...]}. Anything already at a folder's place, a link too, is
// left as it is.
ordered_json created(const CallArgs& args, const fs::path& dir, const NewTask& task) {
  if (!args.flag("makeFolders")) return ordered_json(path_to_text(dir));
  ordered_json made = ordered_json::array();
  ordered_json failed = ordered_json::array();
  // A folder already in place goes into neither list. With watch /a/in and output /a, both absent,
  // making /a/in also makes /a, so the second round finds it and `made` holds /a/in alone.
  for (const fs::path& folder : {task.watch, task.output}) {
    struct stat st {};
    // lstat does not follow a link, so even a dangling one counts as present. When it fails for a
    // reason other than absence, creation is still tried and reports its own error.
    if (::lstat(folder.c_str(), &st) == 0) continue;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      failed.push_back(
          ordered_json{{"folder", path_to_text(folder)}, {"error", Error::from_code(ec).full()}});
    } else {
      made.push_back(path_to_text(folder));
    }
  }
  return ordered_json{{"dir", path_to_text(dir)}, {"made", made}, {"failed", failed}};
}

// Runs `body`; whatever it answers, the folders the page sent become loadable.
template <class F>
ordered_json then_allow_folders(const CommandContext& context, const CallArgs& args, F&& body) {
  // The destructor runs once the answer is built and also when `body` throws, so a creation that
  // fails opens the folders too. It holds references and must not outlive this call.
  struct Allow {
    const CommandContext& context;
    const CallArgs& args;
    ~Allow() { allow_task_dirs_in_scope(context.host, args.text("watch"), args.text("output")); }
  } allow{context, args};
  return body();
}

ordered_json create_task(const CommandContext& context, const CallArgs& args) {
  return then_allow_folders(context, args, [&] {
    const NewTask task = trimmed_new_task(context, args);
    return created(args, create(context, task), task);
  });
}

ordered_json create_task_from_template(const CommandContext& context, const CallArgs& args) {
  return then_allow_folders(context, args, [&] {
    const NewTask task = trimmed_new_task(context, args);
    const std::string& id = args.text("templateId");
    // Looked up before the folder is created, so an unknown id leaves no new task behind.
    const TaskTemplate* found = find_task_template(id);
    if (found == nullptr)
      throw Error("未知模板 id: " + id + "（用 kestrane task templates 查看全部）");
    const fs::path dir = create(context, task);
    try {
      // The task folder exists by now and stays if this write fails, which is why the message
      // carries its path.
      write_file(dir / kScriptName, found->script);
    } catch (const Error& e) {
      throw e.context("写入 script.lua 失败: " + path_to_text(dir));
    }
    // The guide is written here for "en" only; with another language the folder keeps what
    // create() put there.
    if (args.text("lang") == "en") {
      try {
        write_file(dir / kAiPromptName, ai_prompt_guide_en());
      } catch (const Error& e) {
        throw Error("Failed to write AI_PROMPT.md: " + e.full());
      }
    }
    return created(args, dir, task);
  });
}

ordered_json remove_task(const CommandContext& context, const CallArgs& args) {
  // remove_all does not treat an absent path as an error, so it is this call that refuses an
  // unknown task.
  const fs::path dir = task_dir(context.data_dir(), args.text("name"));
  // remove_all takes a link for what it is: a link to a folder goes, its target stays, and
  // links inside the folder are removed without being followed.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) throw Error("删除任务目录失败: " + Error::from_code(ec).full());
  return nullptr;
}

// Loads the whole task, changes the one member `flag` points to and saves the task again, so the
// other settings pass through load and save. `key` names the argument to read, and the member
// pointer lets two commands share this body.
ordered_json set_flag(const CommandContext& context, const CallArgs& args, std::string_view key,
                      bool Task::*flag) {
  const fs::path dir = task_dir(context.data_dir(), args.text("name"));
  Task task = load_task(dir);
  task.*flag = args.flag(key);
  save_task_toml(dir, task);
  return nullptr;
}

ordered_json get_script(const CommandContext& context, const CallArgs& args) {
  return read_task_script(context.data_dir(), args.text("name"));
}

ordered_json list_templates(const CommandContext&, const CallArgs&) {
  ordered_json list = ordered_json::array();
  for (const TaskTemplate& row : task_templates())
    list.push_back(template_info(row));
  return list;
}

}  // namespace

fs::path task_dir(const fs::path& data_dir, const std::string& name) {
  try {
    validate_task_name(name);
  } catch (const Error& e) {
    throw Error(e.message());
  }
  // Joining drops `data_dir` when the right side is an absolute path, so this line relies on the
  // name having passed the check above.
  fs::path dir = data_dir / "tasks" / fs::path(name);
  std::error_code ec;
  // The error_code form does not throw: a folder that cannot be looked at is reported as not
  // existing as well.
  if (!fs::is_directory(dir, ec)) throw Error("任务不存在: " + name);
  return dir;
}

std::string read_task_script(const fs::path& data_dir, const std::string& name) {
  const fs::path dir = task_dir(data_dir, name);
  try {
    return read_text_file(dir / kScriptName);
  } catch (const Error& e) {
    throw Error("读取 script.lua 失败: " + e.full());
  }
}

void allow_task_dirs_in_scope(CommandHost& host, std::string_view watch, std::string_view output) {
  for (const std::string_view folder : {watch, output}) {
    if (folder.empty()) continue;
    host.asset_scope().allow_directory(fs::path(std::string(folder)));
  }
}

std::optional<UniqueFd> open_task_asset(CommandHost& host, const fs::path& data_dir,
                                        const fs::path& file) {
  // A hit returns without reading the task folders, so only a miss pays for the scan.
  if (auto fd = host.asset_scope().open(file)) return fd;
  // `tasks` is a data member of the temporary scan, so binding the range to it keeps the whole
  // scan alive until the loop ends. A getter returning a reference would not do so before C++23.
  for (const Task& task : scan_tasks(data_dir).tasks)
    allow_task_dirs_in_scope(host, path_to_text(task.watch), path_to_text(task.output));
  return host.asset_scope().open(file);
}

void register_task_commands(CommandTable& table) {
  table.bind("list_tasks", list_tasks);
  table.bind("create_task", create_task);
  table.bind("create_task_from_template", create_task_from_template);
  table.bind("remove_task", remove_task);
  table.bind("set_task_enabled", [](const CommandContext& context, const CallArgs& args) {
    return set_flag(context, args, "enabled", &Task::enabled);
  });
  table.bind("set_task_recursive", [](const CommandContext& context, const CallArgs& args) {
    return set_flag(context, args, "recursive", &Task::recursive);
  });
  table.bind("get_script", get_script);
  table.bind("list_templates", list_templates);
}

}  // namespace tw
