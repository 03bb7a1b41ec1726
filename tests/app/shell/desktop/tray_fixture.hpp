#pragma once

// The tray under Xvfb: a StatusNotifierWatcher of the test's own (or trayer's XEmbed tray) on
// a 1280 x 800 screen, the icon's clicks sent as a tray host sends them. The fixture of every
// test that needs a tray.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>

#include <cstring>
#include <ostream>

#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {

// The outer geometry of an X window: absolute position and size.
struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

inline Geometry geometry_of(const std::string& xid) {
  // xwininfo without a window asks for a click.
  if (xid.empty() || xid == "0") return {};
  const auto info = shell("xwininfo -id " + xid + " 2>/dev/null");
  const auto number = [&](const char* key) {
    const auto at = info.find(key);
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + std::strlen(key)));
  };
  return {number("Absolute upper-left X:  "), number("Absolute upper-left Y:  "), number("Width: "),
          number("Height: ")};
}

class Tray : public Desktop {
 protected:
  ~Tray() override {
    for (const pid_t pid : helpers_) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts a helper program (watcher, tray) that ends with the test.
  pid_t helper(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
    helpers_.push_back(pid);
    return pid;
  }

  // Starts the program and waits until the menu's page, loaded hidden, is up too.
  pid_t launch_with_menu() {
    const pid_t pid = launch();
    EXPECT_TRUE(eventually(
        [&] {
          const auto r = hook({{"op", "eval"},
                               {"window", "tray-menu"},
                               {"js", "return typeof window.__twTrayFit;"}});
          return r.value("value", json()) == "function";
        },
        60000ms))
        << "the menu page never loaded";
    return pid;
  }

  fs::path watcher_log() const { return root() / "watcher.log"; }
  std::vector<std::string> watcher_lines() {
    std::ifstream in(watcher_log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Starts the fake watcher and waits until it owns its names.
  void start_watcher(bool gnome_shell = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", TIDEWELL_FAKE_WATCHER,
                                     watcher_log().string()};
    if (gnome_shell) argv.push_back("--gnome-shell");
    helper(argv);
    ASSERT_TRUE(eventually([&] {
      const auto lines = watcher_lines();
      return !lines.empty() && lines.front() == "ready";
    })) << "the fake watcher did not start";
  }

  // The bus name the program registered its item under.
  std::string item_service() {
    std::string service;
    eventually([&] {
      const auto lines = watcher_lines();
      if (lines.size() < 2) return false;
      service = lines[1].substr(0, lines[1].find(' '));
      return true;
    });
    return service;
  }

  // Calls a method of the item as the tray host would; its standard error when it fails.
  std::string item_call(const std::string& method, const std::string& args) {
    return shell("gdbus call --session --dest " + item_service() +
                 " --object-path /StatusNotifierItem --method org.kde.StatusNotifierItem." +
                 method + " " + args + " 2>&1");
  }

  // Moves the pointer and waits until the X server has it there. Not `mousemove --sync`: that
  // waits for the pointer to move, and one already on the spot kept it waiting 15 s.
  void pointer_at(int x, int y) {
    const std::string at = std::to_string(x) + " " + std::to_string(y);
    shell("xdotool mousemove " + at);
    const std::string reported = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    ASSERT_TRUE(eventually([&] { return shell("xdotool getmouselocation").starts_with(reported); }))
        << "the pointer did not reach " << at;
  }
  // A real click there, as the X server delivers it to whoever holds that spot or the pointer.
  void click_at(int x, int y, int button = 1) {
    pointer_at(x, y);
    shell("xdotool click " + std::to_string(button));
  }

  // After a Quit: the program exits 0 with the engine lock and the single instance released,
  // so it starts again and shows its window.
  void expect_clean_quit(pid_t pid) {
    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
    forget(pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const int lock = ::open((root() / "data" / "engine.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the engine lock is still held";
    ::close(lock);
    launch_with_menu();
    EXPECT_EQ(window("main")["visible"], true);
  }

  json window(const std::string& label) {
    for (const auto& w : hook({{"op", "windows"}}).value("value", json::array()))
      if (w["label"] == label) return w;
    return json::object();
  }
  std::string menu_xid() { return std::to_string(window("tray-menu").value("xid", 0ull)); }
  bool menu_viewable() {
    if (menu_xid() == "0") return false;
    return shell("xwininfo -id " + menu_xid() + " 2>/dev/null").find("IsViewable") !=
           std::string::npos;
  }

  json eval_in(const std::string& label, const std::string& body) {
    const auto reply = hook({{"op", "eval"}, {"window", label}, {"js", body}});
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump() << "\n" << body;
    return reply.value("value", json());
  }

  // The menu page once it has drawn its entries.
  std::vector<std::string> menu_labels() {
    const auto value = eval_in("tray-menu",
                               "return [...document.querySelectorAll('[role=menuitem]')]"
                               ".map(e => e.textContent);");
    return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  std::string log_text() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root() / "data" / "logs", ec)) {
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  // Opens the menu with a right click at (300, 200) and waits until it is up at its full
  // height. The menu closes when it loses the focus, and a focus change asked for just before
  // (the menu's own hiding, the main window's coming or going) may reach the window manager only
  // after the menu is up; as a user would, the test then opens it again.
  bool open_menu() {
    pointer_at(300, 200);
    return eventually([&] {
      if (!menu_viewable()) {
        EXPECT_EQ(item_call("ContextMenu", "300 200"), "()\n");
      }
      return menu_viewable() && geometry_of(menu_xid()).height == 150;
    });
  }

  // Opens the menu with a right click at (x, y) and waits for the page to fit it.
  Geometry open_menu_at(int x, int y, Geometry expected) {
    pointer_at(x, y);
    EXPECT_EQ(item_call("ContextMenu", std::to_string(x) + " " + std::to_string(y)), "()\n");
    Geometry seen;
    eventually([&] {
      seen = geometry_of(menu_xid());
      return menu_viewable() && seen == expected;
    });
    return seen;
  }

  // GNOME Shell's side of the exported menu (dbusmenu_host.py): "menu" reads it as a right
  // click opens it, "click ID" sends an entry's click. The helper's JSON answer.
  json exported_menu(const std::string& command) {
    const auto out = shell("/usr/bin/python3 " TIDEWELL_DBUSMENU_HOST " " + item_service() + " " +
                           command + " 2>&1");
    auto parsed = json::parse(out, nullptr, false);
    return parsed.is_object() ? parsed : json{{"error", out}};
  }

  // The exported menu's entries as GNOME Shell shows them: labels, "-" for a separator, and
  // "(hidden)" or "(disabled)" after an entry that is.
  std::vector<std::string> exported_entries() {
    std::vector<std::string> shown;
    const auto menu = exported_menu("menu");
    for (const auto& entry : menu.value("entries", json::array())) {
      std::string text = entry["type"] == "separator" ? "-" : entry["label"].get<std::string>();
      if (entry["visible"] != true) text += " (hidden)";
      if (entry["enabled"] != true) text += " (disabled)";
      shown.push_back(text);
    }
    return shown;
  }

  // Clicks the exported entry labelled `label` as GNOME Shell does; false when there is none.
  bool click_exported(const std::string& label) {
    for (const auto& entry : exported_menu("menu").value("entries", json::array()))
      if (entry["type"] != "separator" && entry["label"] == label)
        return exported_menu("click " + std::to_string(entry["id"].get<int>()))
            .value("sent", false);
    return false;
  }

  // The main page's engine bar: its buttons, and "Paused" when it shows that hint.
  std::vector<std::string> engine_bar() {
    const auto value = eval(
        "const bar = document.querySelector('.tw-enginebar');"
        "if (!bar) return [];"
        "const shown = [...bar.querySelectorAll('button')].map(b => b.textContent);"
        "if (bar.textContent.includes('Paused')) shown.push('Paused');"
        "return shown;");
    return value.is_array() ? value.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  void press_in_main(const std::string& label) {
    eval("[...document.querySelectorAll('.tw-enginebar button')].find(b => b.textContent === " +
         json(label).dump() + ").click();");
  }

  // The first of `list`, or "" for an empty one.
  static std::string first(const std::vector<std::string>& list) {
    return list.empty() ? std::string() : list.front();
  }

 private:
  std::vector<pid_t> helpers_;
};

}  // namespace tw::desktop
