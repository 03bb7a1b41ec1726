// The Debian package's program, unpacked into a folder of its own as dpkg would install it, on
// the virtual display. The package is a release build, without the test hooks: the test sees it
// through X and through the program's log. scripts/test.sh builds the package and names it in
// TIDEWELL_PACKAGE.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

// The value of `key` in the desktop entry's main group.
std::string entry_value(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

std::string logs_of(const fs::path& data) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data / "logs", ec)) {
    std::ifstream file(entry.path());
    text.append(std::istreambuf_iterator<char>(file), {});
  }
  return text;
}

TEST_F(Desktop, InstalledPackageStartsFromItsMenuEntryAndNeverUpdatesItself) {
  const char* package = std::getenv("TIDEWELL_PACKAGE");
  if (!package || !*package)
    GTEST_SKIP() << "no package to install: TIDEWELL_PACKAGE names one (scripts/test.sh builds it)";
  ASSERT_TRUE(fs::is_regular_file(package)) << package;
  const auto installed = root() / "installed";
  const auto unpacked = shell("dpkg -x '" + std::string(package) + "' '" + installed.string() +
                              "' 2>&1 && echo unpacked");
  ASSERT_NE(unpacked.find("unpacked"), std::string::npos) << unpacked;

  // The menu runs what the entry's Exec names, found on the PATH.
  const auto entry = installed / "usr/share/applications/tidewell.desktop";
  const auto exec = entry_value(entry, "Exec");
  ASSERT_FALSE(exec.empty()) << "no Exec in " << entry;
  ASSERT_EQ(exec.find('/'), std::string::npos) << "the entry names a path of the build: " << exec;
  const auto program = installed / "usr/bin" / exec.substr(0, exec.find(' '));
  ASSERT_TRUE(fs::is_regular_file(program)) << program;
  use_program(program);
  set_env("PATH", (installed / "usr/bin").string() + ":" + std::getenv("PATH"));

  const pid_t pid = spawn();
  ASSERT_GT(pid, 0);
  std::string windows;
  EXPECT_TRUE(eventually(
      [&] {
        windows =
            shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
        return !windows.empty();
      },
      45000ms))
      << "the installed program never showed a window";
  const auto window = windows.substr(0, windows.find('\n'));
  EXPECT_NE(shell("xwininfo -id " + window).find("Tidewell"), std::string::npos);
  // A dock groups the window under its menu entry by the entry's StartupWMClass.
  const auto wm_class = entry_value(entry, "StartupWMClass");
  EXPECT_FALSE(wm_class.empty());
  EXPECT_NE(shell("xprop -id " + window + " WM_CLASS").find('"' + wm_class + '"'),
            std::string::npos)
      << shell("xprop -id " + window + " WM_CLASS");

  // The page asks for updates 3 s after it opens. Run by root, who may write the unpacked file,
  // the program still finds itself installed and checks nothing: how an installed program is
  // meant to be, a note at INFO and no warning.
  const auto refused =
      "INFO kestrane_core::logging: Updates come with the system's package manager: this user "
      "cannot replace " +
      program.string();
  std::string log;
  EXPECT_TRUE(eventually(
      [&] {
        log = logs_of(root() / "data");
        return log.find(refused) != std::string::npos ||
               log.find("Failed to check for updates") != std::string::npos;
      },
      45000ms))
      << "the page never asked for updates:\n"
      << log;
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Updates") != std::string::npos) {
      EXPECT_EQ(line.find(" WARN "), std::string::npos) << line;
    }
  }

  // A second start from the menu hands over to the running one and ends.
  const pid_t second = spawn();
  int status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }))
      << "the second start did not end";
  forget(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  status = stop(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tw::desktop
