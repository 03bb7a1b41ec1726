// What a start meets in the user's own folders and beside other programs: files of every kind at
// the two paths the program reads (its settings and the autostart entry), a data folder it
// cannot write, the program of another data folder, a long working folder, and launches that
// only ask for help or the version.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

// What a launch run to its end printed, and how it ended.
struct Ended {
  int status = -1;  // the exit code, or -1 when it did not exit
  std::string output;
};

// The socket the instance of `data` listens on, as its lock file names it for later launches.
fs::path instance_socket(const fs::path& data) {
  std::string line;
  std::getline(std::ifstream(data / "instance.lock"), line);
  return line;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Start : public Desktop {
 protected:
  fs::path settings_file() const { return config_home() / "tidewell" / "desktop.toml"; }
  fs::path entry() const { return config_home() / "autostart" / "tidewell.desktop"; }

  // Today's log lines of the program of `data`.
  std::string log_of(const fs::path& data) {
    std::string all;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(data / "logs", ec))
      all += read_text(file.path());
    return all;
  }

  // Runs the program with `args` from the folder `cwd`, as the tests' user, for the data folder
  // `data`, and waits for it to end: the launches that hand over or only answer.
  Ended run(const std::vector<std::string>& args, const fs::path& data, const fs::path& cwd = "/",
            bool display = true) {
    std::string command = "cd " + quoted(cwd.string()) + " && env" +
                          (display ? std::string() : std::string(" -u DISPLAY"));
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
             {"HOME", (root() / "home").string()},
             {"KESTRANE_DATA_DIR", data.string()},
             {"XDG_STATE_HOME", (root() / "state").string()},
             {"XDG_DATA_HOME", (root() / "share").string()},
             {"ASAN_OPTIONS", "detect_leaks=0"}})
      command += " " + name + "=" + quoted(value);
    command += " " + quoted(TIDEWELL_PROGRAM);
    for (const auto& arg : args)
      command += " " + quoted(arg);
    command += " 2>&1; echo \"exit=$?\"";
    Ended ended;
    ended.output = shell(command);
    const auto at = ended.output.rfind("exit=");
    if (at != std::string::npos) {
      ended.status = std::stoi(ended.output.substr(at + 5));
      ended.output.erase(at);
    }
    return ended;
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  bool visible() { return main_window().value("visible", false); }
};

// Whatever the user's folders hold at the two paths, the program starts, answers at once and
// never reads what is not a file of its size: a sparse settings file of 64 GiB once ended every
// start with std::bad_alloc, and a FIFO as the autostart entry froze the window.
TEST_F(Start, FilesOfEveryKindAtTheAutostartEntryAndAHugeSettingsFile) {
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "start_watching = false\n";
  ASSERT_EQ(::truncate(settings_file().c_str(), 64ll << 30), 0);
  launch();
  // The page reports its look as it loads: a save, which keeps the file it could not read.
  const fs::path kept = settings_file().string() + ".unread";
  ASSERT_TRUE(eventually([&] { return fs::exists(kept) && fs::exists(settings_file()); }))
      << "the settings were never saved beside the file that could not be read";
  EXPECT_EQ(fs::file_size(kept), 64ull << 30) << "the file that could not be read was changed";
  EXPECT_LT(fs::file_size(settings_file()), 4096u);
  EXPECT_NE(log_of(root() / "data").find("File too large (os error 27)"), std::string::npos)
      << log_of(root() / "data");

  fs::create_directories(entry().parent_path());
  const fs::path elsewhere = root() / "home" / "elsewhere";
  struct Kind {
    const char* what;
    std::function<void()> make;
  };
  const Kind kinds[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry().c_str(), 0600), 0); }},
      {"a sparse file of 8 GiB",
       [&] {
         std::ofstream(entry()) << "[Desktop Entry]\n";
         ASSERT_EQ(::truncate(entry().c_str(), 8ll << 30), 0);
       }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
         fs::create_symlink(elsewhere, entry());
       }},
      {"a folder", [&] { fs::create_directories(entry() / "inside"); }},
      {"a file that is no desktop entry", [&] { std::ofstream(entry()) << "\x01\xff[[[\n"; }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    fs::remove_all(entry());
    fs::remove_all(elsewhere);
    kind.make();
    EXPECT_EQ(call("get_desktop_settings"),
              json({{"start_at_login", false}, {"start_watching", false}, {"own_entry", true}}));
    // Neither switch direction touches it.
    EXPECT_EQ(call("set_desktop_settings", {{"s", {{"start_at_login", true}}}})
                  .get<std::string>()
                  .rfind("rejected: Failed to change starting with the session: ", 0),
              0u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry())));
    EXPECT_EQ(eval("return 1 + 1;"), 2) << "the window stopped answering";
  }
}

// One typo costs that line, not every setting, and the file it was in is kept beside the next
// save; a settings file that is a FIFO, a link to one or a folder starts with the defaults.
TEST_F(Start, ASettingsFileWithATypoOrOfAnotherKind) {
  fs::create_directories(settings_file().parent_path());
  const std::string typo =
      "start_watching = true\n[main_window]\nwidth = 1000\nheight = 700\nmaximized = flase\n";
  std::ofstream(settings_file()) << typo;
  const pid_t first = launch();
  EXPECT_TRUE(eventually([&] { return call("get_status").value("engine", "") == "running"; }))
      << "the switch in the lines that read was lost: " << call("get_status");
  const std::string log = log_of(root() / "data");
  EXPECT_NE(log.find("line 5"), std::string::npos) << log;
  EXPECT_NE(log.find("`maximized = flase`"), std::string::npos) << log;
  const fs::path kept = settings_file().string() + ".unread";
  ASSERT_TRUE(eventually([&] { return fs::exists(kept); })) << "the file was written over";
  EXPECT_EQ(read_text(kept), typo);
  EXPECT_NE(read_text(settings_file()).find("start_watching = true"), std::string::npos)
      << read_text(settings_file());
  stop(first);

  const fs::path fifo = root() / "home" / "fifo";
  const std::pair<const char*, std::function<void()>> kinds[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, settings_file());
       }},
      {"a folder", [&] { fs::create_directories(settings_file() / "inside"); }},
  };
  for (const auto& [what, make] : kinds) {
    SCOPED_TRACE(what);
    fs::remove_all(settings_file());
    fs::remove_all(kept);
    fs::remove_all(fifo);
    make();
    const pid_t pid = launch();
    EXPECT_EQ(call("get_desktop_settings").value("start_watching", true), false);
    ASSERT_TRUE(eventually([&] { return fs::exists(fs::symlink_status(kept)); }))
        << "kept beside the next save";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings_file())));
    const int status = stop(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Programs of two data folders share the runtime folder, and each keeps a socket of its own: a
// launch reaches the program of its data folder, and neither takes the other's socket, whose
// removal once set off hundreds of takeovers a second. A launch's arguments reach it whole from
// any working folder, and --help and --version answer without a display and without either.
TEST_F(Start, TwoDataFoldersOneRuntimeFolder) {
  const fs::path data_a = root() / "data";
  const fs::path data_b = root() / "data-b";
  const fs::path hooks_a = hook_socket();
  const fs::path hooks_b = root() / "runtime" / "hooks-b.sock";
  const pid_t a = launch();
  set_env("KESTRANE_DATA_DIR", data_b.string());
  set_env("TIDEWELL_TEST_HOOK_SOCKET", hooks_b.string());
  set_hook_socket(hooks_b);
  const pid_t b = launch();
  ASSERT_NE(instance_socket(data_a), instance_socket(data_b));
  EXPECT_EQ(instance_socket(data_a).parent_path(), instance_socket(data_b).parent_path());
  const auto in_place = [](const fs::path& socket) { return fs::is_socket(socket); };
  EXPECT_TRUE(in_place(instance_socket(data_a)) && in_place(instance_socket(data_b)));

  // Both hidden; a launch with B's data folder shows B's window and not A's.
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  set_hook_socket(hooks_a);
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  set_hook_socket(hooks_b);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  const auto to_b = run({}, data_b);
  EXPECT_EQ(to_b.status, 0) << to_b.output;
  EXPECT_TRUE(eventually([&] { return visible(); })) << "B's launch did not reach B";
  set_hook_socket(hooks_a);
  EXPECT_FALSE(visible()) << "B's launch reached A";

  // A's socket removed: A listens again, once, and B's socket stays B's.
  struct stat b_before {};
  ASSERT_EQ(::lstat(instance_socket(data_b).c_str(), &b_before), 0);
  const fs::path socket_a = instance_socket(data_a);
  fs::remove(socket_a);
  ASSERT_TRUE(eventually([&] { return in_place(socket_a); })) << "A never listened again";
  const auto to_a = run({}, data_a);
  EXPECT_EQ(to_a.status, 0) << to_a.output;
  EXPECT_TRUE(eventually([&] { return visible(); })) << "A's launch did not reach A";
  struct stat b_after {};
  ASSERT_EQ(::lstat(instance_socket(data_b).c_str(), &b_after), 0);
  EXPECT_EQ(b_after.st_ino, b_before.st_ino) << "B's socket was taken";
  const auto takeovers = [&](const fs::path& data) {
    const std::string log = log_of(data);
    std::size_t count = 0;
    for (auto at = log.find("was taken away"); at != std::string::npos;
         at = log.find("was taken away", at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(takeovers(data_a), 1u) << log_of(data_a);
  EXPECT_EQ(takeovers(data_b), 0u) << log_of(data_b);

  // From a working folder longer than a hand-over, --background still arrives: A's window
  // stays hidden; the same launch without it shows the window.
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  const fs::path deep =
      root() / std::string(200, 'd') / std::string(200, 'e') / std::string(150, 'f');
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 519u);
  const auto background = run({"--background"}, data_a, deep);
  EXPECT_EQ(background.status, 0) << background.output;
  EXPECT_FALSE(visible()) << "--background was dropped from the hand-over";
  // Arguments that cannot be handed over whole are refused, and say so.
  const auto too_long = run({"--background", std::string(600, 'x')}, data_a, deep);
  EXPECT_EQ(too_long.status, 1) << too_long.output;
  EXPECT_NE(too_long.output.find("The arguments are too long to hand over"), std::string::npos)
      << too_long.output;
  EXPECT_FALSE(visible());
  const auto shown = run({}, data_a, deep);
  EXPECT_EQ(shown.status, 0) << shown.output;
  EXPECT_TRUE(eventually([&] { return visible(); }));

  // --help and --version answer at once, with the instance running or without a display, and
  // leave the window as it is.
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  ASSERT_TRUE(eventually([&] { return !visible(); }));
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display ? "with the instance running" : "without a display");
    const auto help = run({"--help"}, display ? data_a : root() / "data-c", "/", display);
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: tidewell [--background]\n", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
    const auto version = run({"--version"}, display ? data_a : root() / "data-c", "/", display);
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("tidewell ", 0), 0u) << version.output;
    EXPECT_EQ(std::count(version.output.begin(), version.output.end(), '\n'), 1);
  }
  EXPECT_FALSE(visible()) << "--help or --version was handed over";
  EXPECT_FALSE(fs::exists(root() / "data-c")) << "--help made a data folder";
  EXPECT_EQ(::waitpid(a, nullptr, WNOHANG), 0);
  EXPECT_EQ(::waitpid(b, nullptr, WNOHANG), 0);
}

// A data folder the program cannot write ends the start, and a user who started it from the
// menu sees why: in a dialog, as well as on standard error.
TEST_F(Start, AReadOnlyDataFolderSaysWhyInADialog) {
  if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here, for a read-only data folder";
  const fs::path wrapper = root() / "read-only-data.sh";
  const fs::path errors = root() / "stderr.txt";
  std::ofstream(wrapper)
      << "#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount --bind "
         "\"$TW_DATA\" \"$TW_DATA\" && mount -o remount,ro,bind \"$TW_DATA\" && exec "
         "\"$TW_PROGRAM\" 2>\"$TW_ERRORS\"'\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  set_env("TW_DATA", (root() / "data").string());
  set_env("TW_PROGRAM", TIDEWELL_PROGRAM);
  set_env("TW_ERRORS", errors.string());
  use_program(wrapper);
  const pid_t pid = spawn();
  std::string dialog;
  ASSERT_TRUE(eventually([&] {
    dialog = shell("xdotool search --onlyvisible --name '^Tidewell cannot start$' 2>/dev/null");
    return !dialog.empty();
  })) << "no dialog; standard error said: "
      << read_text(errors);
  dialog = dialog.substr(0, dialog.find('\n'));
  EXPECT_NE(read_text(errors).find("Read-only file system"), std::string::npos)
      << read_text(errors);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "it ended without waiting for the user";
  shell("xdotool windowactivate --sync " + dialog + " key Escape 2>/dev/null");
  const auto status = wait_for_exit(pid, 30000ms);
  ASSERT_TRUE(status) << "the dialog did not end the start";
  forget(pid);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

}  // namespace
}  // namespace tw::desktop
