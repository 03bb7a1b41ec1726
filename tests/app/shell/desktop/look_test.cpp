// The program as a desktop citizen under Xvfb: the page's theme all the way to the window's edge
// and GTK's pop-ups, the window's size kept between runs, and mail links without a mail program.
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

class Look : public Desktop {
 protected:
  fs::path settings_file() const { return config_home() / "tidewell" / "desktop.toml"; }
  std::string settings_text() const {
    std::ifstream in(settings_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The mean brightness (0 black, 1 white) of `geometry` (WxH+X+Y) of window `id`, or of all of
  // it; -1 when it cannot be taken.
  double brightness(const std::string& id, const std::string& geometry = "") {
    fs::create_directories(TIDEWELL_ARTIFACTS);
    const std::string shot = std::string(TIDEWELL_ARTIFACTS) + "/look-" + id + ".png";
    fs::remove(shot);
    shell("import -window " + id + " " + shot + " 2>/dev/null");
    if (!fs::exists(shot)) return -1;
    const std::string crop = geometry.empty() ? "" : " -crop " + geometry + " +repage";
    const auto text = shell("convert " + shot + crop +
                            " -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null");
    return text.empty() ? -1 : std::stod(text);
  }

  // The colour at (x, y) of window `id` as "r,g,b"; "" when it cannot be taken.
  std::string pixel(const std::string& id, int x, int y) {
    fs::create_directories(TIDEWELL_ARTIFACTS);
    const std::string shot = std::string(TIDEWELL_ARTIFACTS) + "/pixel-" + id + ".png";
    fs::remove(shot);
    shell("import -window " + id + " " + shot + " 2>/dev/null");
    if (!fs::exists(shot)) return "";
    auto text =
        shell("convert " + shot + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
              " -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info: "
              "2>/dev/null");
    text.erase(text.find_last_not_of('\n') + 1);
    return text;
  }

  // The X window's outer size: the page plus GTK's resize border around it.
  std::pair<int, int> outer_size(const std::string& id) {
    const auto info = shell("xwininfo -id " + id);
    const auto number = [&](const char* key) {
      const auto at = info.find(key);
      return at == std::string::npos ? 0 : std::stoi(info.substr(at + std::strlen(key)));
    };
    return {number("Width: "), number("Height: ")};
  }

  // An evaluation in the main page as the hook answers it, whether or not it worked.
  json eval_raw(const std::string& body) {
    return hook({{"op", "eval"}, {"window", "main"}, {"js", body}});
  }

  void open_settings(const std::string& section) {
    eval("document.querySelectorAll('.tw-tab')[2].click(); return 1;");
    ASSERT_TRUE(eventually([&] {
      return eval(
                 "const b = [...document.querySelectorAll('.tw-settings__navitem')].find(b => "
                 "b.textContent === " +
                 json(section).dump() + "); if (b) b.click(); return !!b;") == true;
    }));
  }
};

// Dark chosen in the page: the border GTK draws around the page and the list a select opens are
// dark, and so is the window at the next start before its page has painted.
TEST_F(Look, TheDarkThemeReachesTheWindowsEdgeItsPopUpsAndTheNextStart) {
  pid_t pid = launch();
  EXPECT_TRUE(eventually([&] {
    return eval("return document.documentElement.classList.contains('light');") == true;
  })) << "a light desktop starts light";
  open_settings("General");
  eval(
      "[...document.querySelectorAll('.ovk-segmented__item')].find(b => b.textContent === "
      "'Dark').click(); return 1;");
  ASSERT_TRUE(eventually([&] { return settings_text().find("dark = true") != std::string::npos; }))
      << "the page never told its look: " << settings_text();

  const auto id = xid();
  const auto [width, height] = outer_size(id);
  const int border = (width - main_window()["width"].get<int>()) / 2;
  ASSERT_GT(border, 0) << "no resize border to look at";
  // The left and right edges, beside the page.
  EXPECT_TRUE(eventually([&] {
    return brightness(id, std::to_string(border) + "x" + std::to_string(height / 2) + "+0+" +
                              std::to_string(height / 4)) < 0.3 &&
           brightness(id, std::to_string(border) + "x" + std::to_string(height / 2) + "+" +
                              std::to_string(width - border) + "+" + std::to_string(height / 4)) <
               0.3;
  })) << "a light frame around the dark window";

  // The language select's list.
  const auto select = eval(
      "const r = document.querySelector('.ovk-general select').getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(select.is_array()) << select;
  const auto before = shell("xdotool search --onlyvisible --class tidewell 2>/dev/null");
  shell("xdotool mousemove --window " + id + " " + std::to_string(select[0].get<int>() + border) +
        " " + std::to_string(select[1].get<int>() + border) + " click 1");
  std::string popup;
  ASSERT_TRUE(eventually([&] {
    std::istringstream now(shell("xdotool search --onlyvisible --class tidewell 2>/dev/null"));
    for (std::string line; std::getline(now, line);)
      if (before.find(line) == std::string::npos && line != id) popup = line;
    return !popup.empty();
  })) << "the select opened no list";
  EXPECT_TRUE(eventually([&] {
    const double mean = brightness(popup);
    return mean >= 0 && mean < 0.3;
  })) << "the select's list is light";
  shell("xdotool key Escape");

  // At the next start, before its page has painted (the program holds its pages back), the
  // window is already dark, edge to edge.
  stop(pid);
  set_env("TIDEWELL_TEST_HOLD_PAGES", "1");
  pid = spawn();
  std::string next;
  ASSERT_TRUE(eventually(
      [&] {
        next = shell("xdotool search --onlyvisible --class tidewell 2>/dev/null | head -1");
        next.erase(next.find_last_not_of('\n') + 1);
        return !next.empty() &&
               shell("xwininfo -id " + next).find("IsViewable") != std::string::npos;
      },
      60000ms))
      << "the window never showed";
  // Once GTK has drawn it (an X window not yet drawn is black), in the dark theme's background,
  // the page's and the border's alike.
  const auto [next_width, next_height] = outer_size(next);
  std::string middle;
  EXPECT_TRUE(eventually([&] {
    middle = pixel(next, next_width / 2, next_height / 2);
    return !middle.empty() && middle != "0,0,0";
  })) << "the window was never drawn";
  EXPECT_EQ(middle, "25,27,33") << "the window does not start in the dark background";
  EXPECT_EQ(pixel(next, 1, next_height / 2), "25,27,33") << "its border does not";
  // The page was held back all along: it is served only now.
  EXPECT_GE(hook({{"op", "release_pages"}}).value("value", 0), 1);
  EXPECT_TRUE(eventually([&] {
    return eval_raw("return location.origin + ' ' + document.readyState;").value("value", json()) ==
           "app://localhost complete";
  })) << "the page never came";
}

// The main window comes back at the size the user gave it, and maximized when it was.
TEST_F(Look, TheWindowsSizeAndMaximizedStateAreKept) {
  // A size kept from a larger screen is cut to this one's (1600 x 1000).
  fs::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << "[main_window]\nwidth = 30000\nheight = 20000\n";
  pid_t pid = launch();
  const auto first = main_window();
  EXPECT_LE(first["width"].get<int>(), 1600) << first;
  EXPECT_LE(first["height"].get<int>(), 1000) << first;
  // The size is read once the window has taken the new one: on a loaded machine the program
  // can still report the first size after xdotool has seen the change.
  shell("xdotool windowsize --sync " + xid() + " 1150 760 2>/dev/null");
  ASSERT_TRUE(eventually([&] {
    const auto w = main_window();
    return w["width"] != first["width"] && w["height"] != first["height"];
  })) << main_window();
  const auto sized = main_window();
  const std::regex kept("width = " + std::to_string(sized["width"].get<int>()) + "\nheight = " +
                        std::to_string(sized["height"].get<int>()) + "\nmaximized = false");
  ASSERT_TRUE(eventually([&] { return std::regex_search(settings_text(), kept); }))
      << settings_text() << "\n"
      << sized;
  stop(pid);

  pid = launch();
  EXPECT_EQ(main_window()["width"], sized["width"]);
  EXPECT_EQ(main_window()["height"], sized["height"]);
  EXPECT_EQ(call("plugin:window|toggle_maximize"), nullptr);
  ASSERT_TRUE(eventually([&] { return main_window()["maximized"] == true; }));
  ASSERT_TRUE(eventually([&] {
    return settings_text().find("maximized = true") != std::string::npos;
  })) << settings_text();
  stop(pid);

  launch();
  EXPECT_TRUE(eventually([&] { return main_window()["maximized"] == true; })) << main_window();
  // Restored, it has the size it had before it was maximized.
  EXPECT_EQ(call("plugin:window|toggle_maximize"), nullptr);
  EXPECT_TRUE(eventually([&] {
    const auto w = main_window();
    return w["maximized"] == false && w["width"] == sized["width"] &&
           w["height"] == sized["height"];
  })) << main_window();
}

// Report a Problem: the support address to copy where no mail program is set up, and the mail
// program with the whole mail link where one is.
TEST_F(Look, ReportAProblemWithoutAndWithAMailProgram) {
  // The desktop's own programs are left out: only what the test installs is there.
  fs::create_directories(root() / "no-data");
  set_env("XDG_DATA_DIRS", (root() / "no-data").string());
  set_env("XDG_CONFIG_DIRS", (root() / "no-data").string());
  const auto report = [&] {
    open_settings("About");
    ASSERT_TRUE(eventually([&] {
      return eval(
                 "const b = [...document.querySelectorAll('.ovk-about__link')].find(b => "
                 "b.textContent === 'Report a Problem'); if (b) b.click(); return !!b;") == true;
    }));
  };
  pid_t pid = launch();
  report();
  EXPECT_TRUE(eventually([&] {
    return eval(
               "const i = document.querySelector('.ovk-about__mail input'); "
               "return i ? i.value : null;") == "support@tidewell.app";
  })) << "no address shown without a mail program";
  stop(pid);

  const fs::path got = root() / "mail-link.txt";
  const fs::path client = root() / "fake-mail.sh";
  {
    std::ofstream script(client);
    script << "#!/bin/sh\nprintf '%s' \"$1\" > " << got.string() << ".part && mv " << got.string()
           << ".part " << got.string() << "\n";
  }
  fs::permissions(client, fs::perms::owner_all);
  // Installed, and chosen by the user for mail links.
  fs::create_directories(root() / "share" / "applications");
  {
    std::ofstream desktop(root() / "share" / "applications" / "fake-mail.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Fake Mail\nExec=" << client.string()
            << " %u\nMimeType=x-scheme-handler/mailto;\n";
  }
  fs::create_directories(config_home());
  {
    std::ofstream chosen(config_home() / "mimeapps.list");
    chosen << "[Default Applications]\nx-scheme-handler/mailto=fake-mail.desktop\n";
  }
  pid = launch();
  report();
  EXPECT_TRUE(eventually([&] { return fs::exists(got); })) << "the mail program never started";
  std::ifstream in(got);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "mailto:support@tidewell.app?subject=Tidewell%20Problem%20Report");
  EXPECT_EQ(eval("return document.querySelectorAll('.ovk-about__mail').length;"), 0);
  stop(pid);
}

}  // namespace
}  // namespace tw::desktop
