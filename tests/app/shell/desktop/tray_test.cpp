// The tray icon and its menus under Xvfb (tray_fixture.hpp).
#include <fcntl.h>
#include <sys/file.h>

#include "tests/app/shell/desktop/tray_fixture.hpp"
#include "tests/fixtures_dir.hpp"

namespace tw::desktop {
namespace {

TEST_F(Tray, ContextMenuOpensTheMenuAtTheCursorAndFitsIt) {
  start_watcher();
  launch_with_menu();
  EXPECT_FALSE(item_service().empty());
  // The item as a host reads it: not a menu, the tooltip, pixmaps of the icon.
  const auto property = [&](const std::string& name) {
    return shell("gdbus call --session --dest " + item_service() +
                 " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get"
                 " org.kde.StatusNotifierItem " +
                 name + " 2>&1");
  };
  EXPECT_EQ(property("ItemIsMenu"), "(<false>,)\n");
  EXPECT_EQ(property("ToolTip"), "(<('', @a(iiay) [], 'Tidewell', '')>,)\n");
  EXPECT_NE(property("IconPixmap").find("(<[(16, 16, [byte "), std::string::npos);
  EXPECT_FALSE(menu_viewable());

  // First at the cursor in the middle; the page's fit makes it taller and keeps its bottom edge.
  const Geometry fitted{400, 290, 210, 150};
  EXPECT_EQ(open_menu_at(400, 300, fitted), fitted);
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Pause watching", "Preferences...", "Quit"}));
  // Focus loss closes it; at the same place again it comes back at the cursor, not where the
  // fit had moved it, and with the focus on its first item, though the keys had left it on Quit.
  eval_in("tray-menu", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'End'}));");
  EXPECT_EQ(eval_in("tray-menu", "return document.activeElement.dataset.action;"), "quit");
  eval_in("tray-menu", "window.dispatchEvent(new Event('blur'));");
  EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  const Geometry middle{400, 300, 210, 150};
  EXPECT_EQ(open_menu_at(400, 300, middle), middle);
  EXPECT_TRUE(eventually([&] {
    return eval_in("tray-menu",
                   "return document.hasFocus() && document.activeElement.dataset.action;") ==
           "pause";
  })) << "focus "
      << eval_in("tray-menu", "return String(document.hasFocus());") << ", shown "
      << menu_viewable() << ", on "
      << eval_in("tray-menu", "return document.activeElement.outerHTML;") << "\n"
      << log_text();

  // Escape closes it. Near the bottom-right corner: 4 pixels inside the right edge, 8 pixels
  // above the cursor.
  eval_in("tray-menu", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  const Geometry corner{1280 - 210 - 4, 790 - 150 - 8, 210, 150};
  EXPECT_EQ(open_menu_at(1270, 790, corner), corner);
  eval_in("tray-menu", "window.dispatchEvent(new Event('blur'));");
  EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  // A page that answered is never rebuilt: every showing's watchdog has looked, and found it
  // alive.
  EXPECT_TRUE(eventually([&] { return hook({{"op", "tray_checks"}})["value"] == 0; }));
  EXPECT_EQ(log_text().find("stale"), std::string::npos);
}

TEST_F(Tray, ActivateBringsTheMainWindowForward) {
  start_watcher();
  launch_with_menu();
  EXPECT_EQ(hook({{"op", "close"}, {"window", "main"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return window("main")["visible"] == false; }));
  EXPECT_EQ(item_call("Activate", "5 5"), "()\n");
  EXPECT_TRUE(eventually([&] { return window("main")["visible"] == true; }));
  EXPECT_FALSE(menu_viewable());
}

TEST_F(Tray, MenuActionsPausePreferencesAndQuit) {
  start_watcher();
  const pid_t pid = launch_with_menu();
  ASSERT_EQ(call("start_engine"), "running");
  // A choice hides the menu; opening it again before that hide lands would see it hidden.
  const auto choose = [&](const char* action) {
    eval_in("tray-menu",
            std::string("document.querySelector('[data-action=") + action + "]').click();");
    EXPECT_TRUE(eventually([&] { return !menu_viewable(); })) << action << " left the menu up";
  };

  // Pause: the engine pauses and the menu says so the next time. Where exactly the menu opens
  // is the placement test's business; here it only has to be up.
  ASSERT_TRUE(open_menu());
  choose("pause");
  EXPECT_TRUE(eventually([&] { return menu_labels().front() == "Resume watching"; }));
  ASSERT_TRUE(open_menu());
  choose("pause");
  EXPECT_TRUE(eventually([&] { return menu_labels().front() == "Pause watching"; }));

  // Preferences: the hidden main window comes back on its Settings view.
  hook({{"op", "close"}, {"window", "main"}});
  ASSERT_TRUE(eventually([&] { return window("main")["visible"] == false; }));
  ASSERT_TRUE(open_menu());
  choose("prefs");
  EXPECT_TRUE(eventually([&] { return window("main")["visible"] == true; }));
  EXPECT_TRUE(eventually([&] {
    return eval("return document.querySelector('.tw-tab--active')?.textContent;") == "Settings";
  }));

  // Quit: exit code 0, the engine lock and the single instance released.
  ASSERT_TRUE(open_menu());
  // The program may be gone before the page's script answers.
  hook({{"op", "eval"},
        {"window", "tray-menu"},
        {"js", "setTimeout(() => document.querySelector('[data-action=quit]').click(), 0);"}});
  ASSERT_NO_FATAL_FAILURE(expect_clean_quit(pid));
}

// Paused in the window, resumed from the tray menu and paused there again: the window shows
// each change at once.
TEST_F(Tray, PauseFromTheMenuShowsInTheWindow) {
  start_watcher();
  launch_with_menu();
  const std::vector<std::string> running = {"Pause", "Stop"};
  const std::vector<std::string> paused = {"Resume", "Stop", "Paused"};
  ASSERT_TRUE(eventually([&] { return engine_bar() == std::vector<std::string>{"Start"}; }))
      << json(engine_bar()).dump();
  press_in_main("Start");
  ASSERT_TRUE(eventually([&] { return engine_bar() == running; })) << json(engine_bar()).dump();
  press_in_main("Pause");
  ASSERT_TRUE(eventually([&] { return engine_bar() == paused; })) << json(engine_bar()).dump();

  const auto choose_from_menu = [&](const std::string& label) {
    EXPECT_TRUE(open_menu());
    EXPECT_TRUE(eventually([&] { return first(menu_labels()) == label; }))
        << json(menu_labels()).dump();
    eval_in("tray-menu", "document.querySelector('[data-action=pause]').click();");
    EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  };
  // [the menu's entry, what the window then shows]
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Resume watching", running},
      {"Pause watching", paused},
      {"Resume watching", running},
  };
  for (const auto& [entry, shown] : cases) {
    SCOPED_TRACE(entry);
    choose_from_menu(entry);
    EXPECT_TRUE(eventually([&] { return engine_bar() == shown; })) << json(engine_bar()).dump();
  }
  // The window's own button now does what its label says.
  press_in_main("Pause");
  EXPECT_TRUE(eventually([&] { return engine_bar() == paused; })) << json(engine_bar()).dump();
}

TEST_F(Tray, MenuWithADeadPageIsRebuiltAtTheCursor) {
  start_watcher();
  launch_with_menu();
  const std::string dead = menu_xid();
  ASSERT_EQ(hook({{"op", "kill_page"}, {"window", "tray-menu"}})["ok"], true);
  const auto count = [&](const std::string& text) {
    const auto all = log_text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      ++n;
    return n;
  };
  const std::string stale = " ERROR app::tray_menu: tray-menu webview stale (no heartbeat since";

  // The showing goes ahead on the dead page; nothing answers its fit, so about three seconds
  // later its window is replaced and the new one comes up where the cursor was, fitted.
  pointer_at(900, 500);
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_EQ(item_call("ContextMenu", "900 500"), "()\n");
  ASSERT_TRUE(eventually([&] { return count(stale) == 1; })) << log_text();
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 2900ms);
  const Geometry expected{900, 500, 210, 150};
  Geometry seen;
  EXPECT_TRUE(eventually(
      [&] {
        seen = geometry_of(menu_xid());
        return menu_xid() != dead && menu_viewable() && seen == expected;
      },
      60000ms))
      << seen;
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Pause watching", "Preferences...", "Quit"}));
  // The main page lived in a process of its own.
  EXPECT_EQ(eval("return 6 * 7;"), 42);

  // The new page answers: Escape closes it, and a later showing is not rebuilt again.
  eval_in("tray-menu", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  const std::string rebuilt = menu_xid();
  const Geometry middle{400, 300, 210, 150};
  EXPECT_EQ(open_menu_at(400, 300, middle), middle);
  EXPECT_TRUE(eventually([&] { return hook({{"op", "tray_checks"}})["value"] == 0; }));
  EXPECT_EQ(count(stale), 1u);
  EXPECT_EQ(menu_xid(), rebuilt);
}

TEST_F(Tray, PressOutsideClosesAMenuTheWindowManagerDidNotFocus) {
  start_watcher();
  launch_with_menu();
  ASSERT_EQ(call("start_engine"), "running");
  ASSERT_EQ(hook({{"op", "withhold_focus"}, {"window", "tray-menu"}})["ok"], true);
  // The first fit makes the menu taller and keeps its bottom edge; later showings have the
  // fitted size from the start.
  const Geometry first{400, 290, 210, 150};
  ASSERT_EQ(open_menu_at(400, 300, first), first);
  eval_in("tray-menu", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  ASSERT_TRUE(eventually([&] { return !menu_viewable(); }));
  const Geometry middle{400, 300, 210, 150};

  // Without focus the page never hears of a blur: only the press itself can close it.
  struct Place {
    const char* what;
    bool main_shown;
  };
  for (const Place place :
       {Place{"the desktop", false}, Place{"the program's main window", true}}) {
    SCOPED_TRACE(place.what);
    if (place.main_shown) {
      EXPECT_EQ(item_call("Activate", "5 5"), "()\n");
    } else {
      hook({{"op", "close"}, {"window", "main"}});
    }
    ASSERT_TRUE(eventually([&] { return window("main")["visible"] == place.main_shown; }));
    ASSERT_EQ(open_menu_at(400, 300, middle), middle);
    EXPECT_EQ(window("tray-menu")["focused"], false);
    // Away from the menu, and inside the main window when it is shown.
    const json main = window("main");
    const int x = place.main_shown ? main["x"].get<int>() + main["width"].get<int>() - 40 : 1100;
    const int y = place.main_shown ? main["y"].get<int>() + main["height"].get<int>() - 40 : 700;
    ASSERT_FALSE(x >= 400 && x < 610 && y >= 300 && y < 450) << "the press would hit the menu";
    click_at(x, y);
    EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  }

  // A press on one of its entries still reaches the page.
  ASSERT_EQ(open_menu_at(400, 300, middle), middle);
  const auto entry =
      eval_in("tray-menu",
              "const r = document.querySelector('[data-action=pause]')"
              ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  ASSERT_TRUE(entry.is_array()) << entry.dump();
  click_at(400 + entry[0].get<int>(), 300 + entry[1].get<int>());
  EXPECT_TRUE(eventually([&] { return !menu_viewable(); }));
  EXPECT_TRUE(eventually([&] { return menu_labels().front() == "Resume watching"; }));
}

TEST_F(Tray, MenuSpeaksChineseWhereTheLocaleIsNotInstalled) {
  // The test machines have no Chinese locale, so GTK falls back to C; the pages must not.
  set_env("LC_ALL", "zh_CN.UTF-8");
  set_env("LANGUAGE", "");
  start_watcher();
  launch_with_menu();
  // The page starts in the browser's language, before the program tells it anything.
  EXPECT_EQ(eval_in("tray-menu", "return navigator.language;"), "zh-CN");
  const std::vector<std::string> chinese = {"暂停监控", "首选项...", "退出"};
  EXPECT_EQ(menu_labels(), chinese);
  const Geometry fitted{400, 290, 210, 150};
  EXPECT_EQ(open_menu_at(400, 300, fitted), fitted);
  EXPECT_EQ(menu_labels(), chinese);
}

// Dark and German chosen in the main page: the menu, web and exported, follows at once.
TEST_F(Tray, MenuFollowsThePagesLanguageAndThemeAtOnce) {
  start_watcher(true);
  launch_with_menu();
  EXPECT_EQ(first(exported_entries()), "Pause watching");
  // Chosen in the General panel, as the user does.
  eval("document.querySelectorAll('.tw-tab')[2].click(); return 1;");
  ASSERT_TRUE(eventually([&] {
    return eval(
               "const s = document.querySelector('.ovk-general select'); if (!s) return false;"
               "[...document.querySelectorAll('.ovk-segmented__item')].find(b => b.textContent "
               "=== 'Dark').click();"
               "s.value = 'de'; s.dispatchEvent(new Event('change', {bubbles: true}));"
               "return true;") == true;
  }));
  const auto german =
      std::vector<std::string>{"Überwachung pausieren", "Einstellungen...", "Beenden"};
  EXPECT_TRUE(eventually([&] { return exported_entries()[0] == german[0]; }))
      << first(exported_entries());
  EXPECT_EQ(exported_entries(),
            (std::vector<std::string>{german[0], "-", german[1], "-", german[2]}));

  ASSERT_TRUE(open_menu());
  EXPECT_TRUE(eventually([&] { return menu_labels() == german; })) << first(menu_labels());
  EXPECT_EQ(eval_in("tray-menu",
                    "return getComputedStyle(document.querySelector('[role=menu]'))"
                    ".backgroundColor;"),
            "rgb(34, 37, 45)")
      << "the menu is not drawn in the dark theme";
  EXPECT_EQ(eval_in("tray-menu", "return document.querySelector('[role=menu]').ariaLabel;"),
            "Menü");
}

TEST_F(Tray, WithoutATrayHostItWarnsAndRegistersOnceOneAppears) {
  launch_with_menu();
  EXPECT_TRUE(eventually(
      [&] {
        return log_text().find(
                   " WARN app::tray: no tray host: neither a StatusNotifierWatcher "
                   "nor an XEmbed tray; the program runs without a tray icon") != std::string::npos;
      },
      30000ms))
      << log_text();
  EXPECT_EQ(eval("return 6 * 7;"), 42);
  EXPECT_EQ(window("main")["visible"], true);

  // A panel that starts later gets the icon, and its right click the menu.
  start_watcher();
  EXPECT_TRUE(eventually([&] { return watcher_lines().size() >= 2; }));
  const Geometry fitted{400, 290, 210, 150};
  EXPECT_EQ(open_menu_at(400, 300, fitted), fitted);
}

TEST_F(Tray, XEmbedIconUnderTrayerWhenNoWatcherExists) {
  helper({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "64",
          "--heighttype", "pixel", "--height", "32", "--expand", "false"});
  // The program looks for a tray once, at start: trayer's panel must be up by then.
  ASSERT_TRUE(eventually(
      [] { return !shell("xdotool search --onlyvisible --class trayer 2>/dev/null").empty(); }));
  launch_with_menu();
  EXPECT_TRUE(eventually([&] {
    return log_text().find("falls back to XEmbed") != std::string::npos;
  })) << log_text();
  // The icon sits in trayer's panel in the top-left corner.
  click_at(16, 16, 3);
  EXPECT_TRUE(eventually([&] { return menu_viewable(); })) << "no menu after a right click";
  EXPECT_TRUE(eventually([&] { return geometry_of(menu_xid()).height == 150; }));
  eval_in("tray-menu", "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
  ASSERT_TRUE(eventually([&] { return !menu_viewable(); }));

  hook({{"op", "close"}, {"window", "main"}});
  ASSERT_TRUE(eventually([&] { return window("main")["visible"] == false; }));
  click_at(16, 16, 1);
  EXPECT_TRUE(eventually([&] { return window("main")["visible"] == true; }));
  EXPECT_EQ(log_text().find("no tray host"), std::string::npos);
}

TEST_F(Tray, GnomeShellGetsAnExportedMenuThatPausesOpensPreferencesAndQuits) {
  start_watcher(/*gnome_shell=*/true);
  const pid_t pid = launch_with_menu();
  ASSERT_FALSE(item_service().empty());

  // Read as GNOME Shell's tray reads it when the item appears and on a right click.
  const auto menu = exported_menu("menu");
  ASSERT_FALSE(menu.contains("error")) << menu.dump();
  EXPECT_NE(menu["menu"], "/NO_DBUSMENU");
  // Not a menu: a left click still activates the item.
  EXPECT_EQ(menu["item_is_menu"], false);
  const std::vector<std::string> standard = {"Pause watching", "-", "Preferences...", "-", "Quit"};
  EXPECT_EQ(exported_entries(), standard);

  // A task whose output shows whether the engine takes up a new file.
  const auto in = root() / "in", out = root() / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const auto created =
      call("create_task", {{"name", "photos"}, {"watch", in.string()}, {"output", out.string()}});
  ASSERT_TRUE(created.is_string() && created.get<std::string>().rfind("rejected", 0) != 0)
      << created;
  ASSERT_EQ(call("start_engine"), "running");
  // Finished outputs; the engine's temporary siblings come and go while it writes.
  const auto outputs = [&] {
    std::size_t count = 0;
    std::error_code ec;
    for (auto i = fs::recursive_directory_iterator(out, ec); !ec && i != fs::end(i);
         i.increment(ec))
      count += i->is_regular_file(ec) && i->path().extension() != ".kestrane-tmp";
    return count;
  };

  // Pause: the entry turns into Resume, the web menu and the main window are told the same,
  // and a new file waits.
  ASSERT_TRUE(click_exported("Pause watching"));
  EXPECT_TRUE(eventually([&] { return first(exported_entries()) == "Resume watching"; }))
      << json(exported_entries()).dump();
  EXPECT_TRUE(eventually([&] { return first(menu_labels()) == "Resume watching"; }));
  EXPECT_TRUE(eventually([&] {
    return engine_bar() == std::vector<std::string>{"Resume", "Stop", "Paused"};
  })) << json(engine_bar()).dump();
  const auto ticks = [&] { return hook({{"op", "engine_ticks"}}).value("value", 0ull); };
  const auto copied_at = ticks();
  fs::copy_file(fs::path(TIDEWELL_FIXTURES) / "decode" / "grey8.png", in / "photo.png");
  // Ten ticks of 300 ms: well past the 2 s settle window, by the engine's own going round
  // however slow the machine, so a running engine would have taken the file by then.
  ASSERT_TRUE(eventually([&] { return ticks() >= copied_at + 10; }));
  EXPECT_EQ(outputs(), 0u) << "a paused engine processed a file";
  ASSERT_TRUE(click_exported("Resume watching"));
  EXPECT_TRUE(eventually([&] { return exported_entries() == standard; }))
      << json(exported_entries()).dump();
  EXPECT_TRUE(eventually([&] {
    return engine_bar() == std::vector<std::string>{"Pause", "Stop"};
  })) << json(engine_bar()).dump();
  EXPECT_TRUE(eventually([&] { return outputs() == 1u; }))
      << "the resumed engine never processed the waiting file";

  // Paused and resumed from the main window: the menu says so once it is opened again (the
  // label may follow just after the menu has opened, as GNOME Shell redraws it).
  ASSERT_EQ(call("set_paused", {{"paused", true}}), nullptr);
  EXPECT_TRUE(eventually([&] { return first(exported_entries()) == "Resume watching"; }))
      << json(exported_entries()).dump();
  ASSERT_EQ(call("set_paused", {{"paused", false}}), nullptr);
  EXPECT_TRUE(eventually([&] { return exported_entries() == standard; }))
      << json(exported_entries()).dump();

  // Preferences: the hidden main window comes back on its Settings view.
  hook({{"op", "close"}, {"window", "main"}});
  ASSERT_TRUE(eventually([&] { return window("main")["visible"] == false; }));
  ASSERT_TRUE(click_exported("Preferences..."));
  EXPECT_TRUE(eventually([&] { return window("main")["visible"] == true; }));
  EXPECT_TRUE(eventually([&] {
    return eval("return document.querySelector('.tw-tab--active')?.textContent;") == "Settings";
  }));

  // GNOME Shell never asks for the web menu, and nothing above opened it.
  EXPECT_FALSE(menu_viewable());
  EXPECT_EQ(log_text().find("show_tray_menu invoked"), std::string::npos) << log_text();

  // Quit: exit code 0, the engine lock and the single instance released. The program may be
  // gone before the click's answer arrives.
  click_exported("Quit");
  ASSERT_NO_FATAL_FAILURE(expect_clean_quit(pid));
}

TEST_F(Tray, OtherWatchersGetNoExportedMenu) {
  // A host that honours a Menu property (KDE's) would open it in place of asking for the web
  // menu, so only GNOME Shell's watcher is given one.
  start_watcher();
  launch_with_menu();
  ASSERT_FALSE(item_service().empty());
  const auto menu = exported_menu("menu");
  EXPECT_EQ(menu["menu"], "/NO_DBUSMENU") << menu.dump();
  EXPECT_EQ(menu["item_is_menu"], false);
  EXPECT_TRUE(menu.contains("error")) << menu.dump();
  const auto exported = shell("gdbus introspect --session --dest " + item_service() +
                              " --object-path / --recurse 2>&1");
  EXPECT_EQ(exported.find("com.canonical.dbusmenu"), std::string::npos) << exported;
}

}  // namespace
}  // namespace tw::desktop
