/*
 * Turns a folder as typed into one that no longer depends on the working folder. The text goes
 * through the "~" expansion, which asks the environment first and the password database second,
 * and only then is it tested for being absolute. A "~/x" that found no home folder is therefore
 * still relative and gets refused.
 */
#include "core/store/task_folder.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder(const EnvLookup& env) {
  if (const auto home = env("HOME"); home && fs::path(*home).is_absolute()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives result 0 with a null `found`, so both are tested. The strings of
  // `entry` lie in `buffer`; the returned path is a copy.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && fs::path(found->pw_dir).is_absolute())
    return fs::path(found->pw_dir);
  return std::nullopt;
}

fs::path expand_home(const fs::path& folder, const EnvLookup& env) {
  const std::string& text = folder.native();
  if (text != "~" && !text.starts_with("~/")) return folder;
  const auto home = home_folder(env);
  if (!home) return folder;
  // All slashes after "~" are skipped, since joining an absolute right side would drop the home
  // folder: "~//a" gives home/a. For "~" and "~/" nothing is left, and the home folder itself is
  // the answer.
  const std::size_t rest = text.find_first_not_of('/', 1);
  return rest == std::string::npos ? *home : *home / text.substr(rest);
}

fs::path entered_task_folder(TaskFolder which, std::string_view text, const EnvLookup& env) {
  fs::path folder = expand_home(fs::path(std::string(text)), env);
  // Each field's text is written out whole, so that the pages recognise it.
  if (!folder.is_absolute() && which == TaskFolder::watch)
    throw Error(fmt::format("输入目录必须是绝对路径或以 ~/ 开头: {}", text));
  if (!folder.is_absolute())
    throw Error(fmt::format("输出目录必须是绝对路径或以 ~/ 开头: {}", text));
  return folder;
}

}  // namespace tw
