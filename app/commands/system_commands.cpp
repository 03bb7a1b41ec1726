/*
 * Answers for log lines, the log folder and the page language. Opening the folder starts another
 * program without waiting for it, so success means that the program was started, not that a window
 * appeared. The language is worked out from an environment lookup handed in by the caller, so the
 * result depends on that lookup alone.
 */
#include "app/commands/system_commands.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/log/log.hpp"

extern char** environ;

namespace tw {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::optional<std::string> env_value(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // A variable set to nothing counts as unset, so an empty LC_ALL falls through to LC_MESSAGES.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool is_c_locale(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

}  // namespace

pid_t spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  // The pointers lead into the strings of `storage`, so they are taken only once it is complete;
  // posix_spawnp needs a null pointer at the end.
  std::vector<char*> argv;
  for (std::string& arg : storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (err != 0) throw Error::from_errno(err);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

bool open_log_folder(const std::optional<fs::path>& folder, const std::string& program) {
  if (!folder) {
    log_line("ERROR", "open_log_dir: logging not initialized, nothing to open");
    return false;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(*folder, ec);
  // When no absolute path can be had, the folder is used as given. `ec` is reused next without
  // being looked at, so trouble making the folder does not keep the program from being started.
  const fs::path& target = ec ? *folder : absolute;
  fs::create_directories(target, ec);
  const std::string where = path_to_text(target);
  try {
    spawn_detached(program, {target.string()});
  } catch (const Error& e) {
    log_line("ERROR", "open_log_dir: spawn " + program + " for " + where + " failed: " + e.full());
    return false;
  }
  log_line("INFO", "open_log_dir: revealed " + where + " via " + program);
  return true;
}

std::string system_lang(const EnvLookup& env) {
  std::optional<std::string> locale = env_value(env, "LC_ALL");
  if (!locale) locale = env_value(env, "LC_MESSAGES");
  if (!locale) locale = env_value(env, "LANG");
  // Without any locale variable the process runs in the C locale, where gettext ignores
  // LANGUAGE as well.
  if (!locale || is_c_locale(*locale)) return "en";
  std::string name = *locale;
  if (const auto language = env_value(env, "LANGUAGE")) {
    // With LANG=de_DE.UTF-8 and LANGUAGE=ja:en the first entry wins and gives "ja"; LANGUAGE=:en
    // has an empty first entry, so de_DE.UTF-8 stays and gives "de".
    const std::string first = language->substr(0, language->find(':'));
    if (!first.empty()) name = first;
  }
  const std::string prefix = ascii_lower(name.substr(0, 2));
  for (const char* code : {"zh", "de", "ja", "es"})
    if (prefix == code) return code;
  return "en";
}

void register_system_commands(CommandTable& table) {
  table.bind("get_logs", [](const CommandContext&, const CallArgs& args) {
    ordered_json lines = ordered_json::array();
    for (std::string& line : get_logs(args.whole("lines")))
      lines.push_back(std::move(line));
    return lines;
  });
  table.bind("open_log_dir", [](const CommandContext&, const CallArgs&) {
    return ordered_json(open_log_folder(recorded_log_folder()));
  });
  table.bind("get_system_lang", [](const CommandContext& context, const CallArgs&) {
    return ordered_json(system_lang(context.env));
  });
}

}  // namespace tw
