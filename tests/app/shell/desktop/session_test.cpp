// Starting with the session: the two switches of Settings → General, the autostart entry they
// write, and a login that runs it (tray_fixture.hpp).
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/app/shell/desktop/tray_fixture.hpp"
#include "tests/fixtures_dir.hpp"

namespace tw::desktop {
namespace {

class Session : public Tray {
 protected:
  fs::path entry() const { return config_home() / "autostart" / "tidewell.desktop"; }

  // The command a session runs for the entry: its Exec value with the file's escapes and the
  // format's quoting undone, as GLib's desktop-entry launcher reads it.
  std::vector<std::string> entry_command() {
    std::vector<std::string> words;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
      gchar** argv = nullptr;
      if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr))
        for (gchar** word = argv; *word; ++word)
          words.emplace_back(*word);
      g_strfreev(argv);
      g_free(exec);
    }
    g_key_file_free(file);
    return words;
  }

  // Switches one switch of Settings → General through the page, once it can be used.
  void switch_on(const std::string& name) {
    const std::string input = "document.querySelector('input[name=" + name + "]')";
    eval("document.querySelectorAll('.tw-tab')[2].click(); return 1;");
    ASSERT_TRUE(eventually([&] {
      return eval("const s = " + input + "; return !!s && !s.disabled;") == true;
    })) << name
        << " never became usable";
    eval(input + ".click(); return 1;");
    ASSERT_TRUE(eventually([&] { return call("get_desktop_settings").value(name, false); }))
        << name << ": " << call("get_desktop_settings");
  }

  // The bus name of the item that registered last.
  std::string last_item() {
    const auto lines = watcher_lines();
    return lines.size() < 2 ? "" : lines.back().substr(0, lines.back().find(' '));
  }

  // The program's own windows the X server shows.
  std::string visible_windows() {
    return shell("xdotool search --onlyvisible --class tidewell 2>/dev/null");
  }

  // Whether the running program still answers, after whatever it was told before.
  bool calls_handled_by_the_first() { return call("plugin:window|is_maximized").is_boolean(); }
};

// A simulated login with both switches on: the program is only its tray icon, and the engine
// processes a dropped file without anyone clicking anything.
TEST_F(Session, ALoginRunsTheEntryToTheTrayAndStartsWatching) {
  start_watcher();
  const pid_t first = launch_with_menu();
  const fs::path watch = root() / "home" / "Pictures" / "inbox";
  const fs::path output = root() / "home" / "Pictures" / "web";
  fs::create_directories(watch);
  fs::create_directories(output);
  const auto created = call(
      "create_task", {{"name", "inbox"}, {"watch", watch.string()}, {"output", output.string()}});
  ASSERT_TRUE(created.is_string() && created.get<std::string>().rfind("rejected", 0) != 0)
      << created;
  // Both off until switched.
  EXPECT_EQ(call("get_desktop_settings"),
            json({{"start_at_login", false}, {"start_watching", false}, {"own_entry", false}}));
  EXPECT_FALSE(fs::exists(entry()));

  switch_on("start_at_login");
  switch_on("start_watching");
  ASSERT_TRUE(fs::exists(entry()));
  const auto command = entry_command();
  ASSERT_EQ(command.size(), 2u) << command.size();
  EXPECT_EQ(fs::path(command[0]), fs::canonical(TIDEWELL_PROGRAM));
  EXPECT_EQ(command[1], "--background");

  // The session ends, and the next one starts what the entry says.
  const int status = stop(first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto registered = watcher_lines().size();
  use_program(command[0]);
  spawn(std::vector<std::string>(command.begin() + 1, command.end()));
  ASSERT_TRUE(eventually([&] { return watcher_lines().size() > registered; }))
      << "the tray icon never registered";
  ASSERT_TRUE(main_page_loaded()) << "the main page never loaded";
  EXPECT_EQ(main_window()["visible"], false);
  EXPECT_EQ(visible_windows(), "") << "a window is mapped";

  EXPECT_TRUE(eventually([&] { return call("get_status").value("engine", "") == "running"; }))
      << call("get_status");
  fs::copy_file(fs::path(TIDEWELL_FIXTURES) / "decode" / "jpeg_few_scans.jpg",
                watch / "holiday.jpg");
  const auto processed = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(output, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "holiday.webp") return true;
    return false;
  };
  EXPECT_TRUE(eventually(processed, 60000ms)) << "the dropped file was never processed";
  EXPECT_EQ(visible_windows(), "") << "processing showed a window";

  // The session starting it again while it runs changes nothing.
  const pid_t again = spawn(std::vector<std::string>(command.begin() + 1, command.end()));
  int again_status = -1;
  ASSERT_TRUE(eventually([&] { return ::waitpid(again, &again_status, WNOHANG) == again; }));
  forget(again);
  EXPECT_TRUE(WIFEXITED(again_status) && WEXITSTATUS(again_status) == 0) << again_status;
  EXPECT_TRUE(calls_handled_by_the_first());
  EXPECT_EQ(visible_windows(), "") << "a second start in the background showed the window";

  // A left click on the icon shows the window, as always.
  EXPECT_EQ(shell("gdbus call --session --dest " + last_item() +
                  " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem.Activate "
                  "5 5 2>&1"),
            "()\n");
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }));
  EXPECT_TRUE(eventually([&] {
    return shell("xwininfo -id " + xid()).find("IsViewable") != std::string::npos;
  })) << "the main window was never mapped";
}

// Without a tray to click, a start in the background would leave the user no way in: the
// window comes once it is clear that no tray takes the icon.
TEST_F(Session, ABackgroundStartWithoutATrayShowsTheWindow) {
  spawn({"--background"});
  ASSERT_TRUE(main_page_loaded()) << "the main page never loaded";
  EXPECT_TRUE(
      eventually([&] { return log_text().find("no tray host") != std::string::npos; }, 60000ms))
      << log_text();
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }));
}

}  // namespace
}  // namespace tw::desktop
