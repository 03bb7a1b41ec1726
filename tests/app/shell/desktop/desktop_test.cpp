// The real program on a virtual display with a window manager (run_desktop.sh), driven through
// its test-hook socket, xdotool and ImageMagick.
#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

TEST_F(Desktop, MainWindowOpensFramelessAt1000x680AndKeepsItsMinimum) {
  launch();
  auto w = main_window();
  EXPECT_EQ(w["width"], 1000);
  EXPECT_EQ(w["height"], 680);
  EXPECT_EQ(w["visible"], true);
  EXPECT_EQ(eval("return [window.innerWidth, window.innerHeight];"), json({1000, 680}));

  // The page is drawn: keep a screenshot, and check it is the light page, not an empty window.
  fs::create_directories(TIDEWELL_ARTIFACTS);
  const std::string shot = std::string(TIDEWELL_ARTIFACTS) + "/main-window.png";
  std::this_thread::sleep_for(300ms);
  shell("import -window " + xid() + " " + shot);
  ASSERT_TRUE(fs::exists(shot));
  const auto mean =
      std::stod("0" + shell("convert " + shot + " -colorspace Gray -format '%[fx:mean]' info:"));
  EXPECT_GT(mean, 0.7) << "the screenshot is mostly dark: " << shot;

  // The client-side border is the resize edge: dragging the right edge widens the page.
  {
    const auto geometry = shell("xwininfo -id " + xid());
    const auto at = geometry.find("Width: ");
    ASSERT_NE(at, std::string::npos);
    const int outer = std::stoi(geometry.substr(at + 7));
    shell("xdotool mousemove --window " + xid() + " " + std::to_string(outer - 2) +
          " 300 sleep 0.2 mousedown 1 sleep 0.3 mousemove_relative 40 0 sleep 0.1 "
          "mousemove_relative 40 0 sleep 0.3 mouseup 1 sleep 0.4");
    EXPECT_TRUE(eventually([&] { return main_window()["width"].get<int>() > 1040; }))
        << main_window();
  }

  // Shrinking below the minimum stops at 860 x 600.
  shell("xdotool windowsize --sync " + xid() + " 500 400 2>/dev/null; sleep 0.5");
  EXPECT_TRUE(eventually([&] {
    w = main_window();
    return w["width"].get<int>() >= 860 && w["height"].get<int>() >= 600;
  }));
  EXPECT_EQ(w["width"], 860) << w.dump();
  EXPECT_EQ(w["height"], 600) << w.dump();
}

TEST_F(Desktop, CloseAndSecondLaunchHideThenShowTheMainWindow) {
  const pid_t first = launch();
  shell("xdotool windowactivate --sync " + xid() + " key --clearmodifiers alt+F4");
  ASSERT_TRUE(eventually([&] { return main_window()["visible"] == false; }))
      << "alt+F4 did not hide the window";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "closing the window ended the program";

  // A sanitized build spends most of a second loading its libraries before main runs.
#ifdef TIDEWELL_SANITIZED
  const auto limit = 3000ms;
#else
  const auto limit = 1000ms;
#endif
  const auto started = Clock::now();
  const pid_t second = spawn();
  int status = -1;
  bool ended = false;
  while (Clock::now() - started < limit) {
    if (::waitpid(second, &status, WNOHANG) == second) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended) << "the second launch did not end within " << limit.count() << " ms";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == true; }))
      << "the main window did not come back";
  EXPECT_EQ(shell("xwininfo -id " + xid()).find("IsViewable") != std::string::npos, true);
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);

  // Through the page's API the close button does the same.
  EXPECT_EQ(call("plugin:window|close"), nullptr);
  EXPECT_TRUE(eventually([&] { return main_window()["visible"] == false; }));
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
}

TEST_F(Desktop, TitleBarDragMovesTheWindowAndDoubleClickMaximizes) {
  launch();
  const auto before = main_window();
  const auto bar = eval(
      "const r = document.querySelector('[data-tw-drag]').getBoundingClientRect();"
      "return [Math.round(r.left + 200), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(bar.is_array());
  const auto id = xid();
  // The X window holds a thin client-side border around the page.
  const auto geometry = shell("xwininfo -id " + id);
  const auto inset = [&](const char* key) {
    const auto at = geometry.find(key);
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + std::strlen(key)));
  };
  const int border = (inset("Width: ") - before["width"].get<int>()) / 2;
  const int x = bar[0].get<int>() + border, y = bar[1].get<int>() + border;
  shell(
      "xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
      " sleep 0.2 mousedown 1 sleep 0.4 mousemove_relative 30 20 sleep 0.1 mousemove_relative 60 40"
      " sleep 0.1 mousemove_relative 60 40 sleep 0.3 mouseup 1 sleep 0.4");
  const auto after = main_window();
  EXPECT_NEAR(after["x"].get<int>() - before["x"].get<int>(), 150, 25) << before << after;
  EXPECT_NEAR(after["y"].get<int>() - before["y"].get<int>(), 100, 25) << before << after;

  // A press that is let go at once leaves the window where it is.
  shell("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
        " sleep 0.2 click 1 sleep 0.8 mousemove_relative 80 80 sleep 0.3");
  const auto still = main_window();
  EXPECT_EQ(still["x"], after["x"]);
  EXPECT_EQ(still["y"], after["y"]);

  // A press on the page below the title bar moves nothing.
  shell("xdotool mousemove --window " + id +
        " 300 300 sleep 0.2 mousedown 1 sleep 0.3 "
        "mousemove_relative 80 80 sleep 0.3 mouseup 1 sleep 0.3");
  EXPECT_EQ(main_window()["x"], after["x"]);

  shell("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
        " sleep 0.2 click --repeat 2 --delay 80 1");
  EXPECT_TRUE(eventually([&] { return main_window()["maximized"] == true; })) << main_window();
}

TEST_F(Desktop, PagePolicyHoldsInWebKit) {
  launch();
  const auto image = fs::path(TIDEWELL_FIXTURES) / "decode" / "grey8.png";
  ASSERT_TRUE(fs::exists(image));

  // Inline and foreign scripts are refused; the page's own scripts ran (the title bar is there).
  EXPECT_EQ(eval("return !!document.querySelector('[data-tw-drag]');"), true);
  EXPECT_EQ(
      eval("const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
           "document.body.appendChild(s); await new Promise(r => setTimeout(r, 100));"
           "return window.__inline === undefined;"),
      true);
  EXPECT_EQ(eval("return await new Promise(r => { const s = document.createElement('script');"
                 "s.src = 'https://example.com/x.js'; s.onload = () => r('loaded');"
                 "s.onerror = () => r('refused'); document.body.appendChild(s); });"),
            "refused");

  // The asset scheme serves nothing of the data directory, even an image under its name.
  fs::copy_file(image, root() / "data" / "history.db");
  const auto load = [&](const fs::path& file) {
    return eval(
        "return await new Promise(r => { const i = new Image();"
        "i.onload = () => r('loaded ' + i.naturalWidth); i.onerror = () => r('refused');"
        "i.src = 'asset://localhost/' + encodeURIComponent(" +
        json(file.string()).dump() + "); });");
  };
  EXPECT_EQ(load(root() / "data" / "history.db"), "refused");

  // An image in a task's output folder loads once the task is known, not before.
  fs::create_directories(root() / "in");
  fs::create_directories(root() / "out");
  fs::copy_file(image, root() / "out" / "result.png");
  EXPECT_EQ(load(root() / "out" / "result.png"), "refused");
  const auto created = call("create_task", {{"name", "photos"},
                                            {"watch", (root() / "in").string()},
                                            {"output", (root() / "out").string()}});
  ASSERT_TRUE(created.is_string()) << created;
  EXPECT_EQ(created.get<std::string>().rfind("rejected", 0), std::string::npos) << created;
  const auto loaded = load(root() / "out" / "result.png");
  EXPECT_EQ(loaded.get<std::string>().rfind("loaded ", 0), 0u) << loaded;
  // A link inside the scope to the data directory reaches nothing.
  fs::create_symlink(root() / "data" / "history.db", root() / "out" / "link.png");
  EXPECT_EQ(load(root() / "out" / "link.png"), "refused");

  // A call that bypasses the bridge's key, or carries a wrong one, is refused.
  EXPECT_EQ(eval("const h = window.webkit.messageHandlers.tidewell;"
                 "try { await Object.getPrototypeOf(h).postMessage.call(h, {cmd: "
                 "'get_system_lang', args: {}});"
                 "return 'answered'; } catch (e) { return 'refused'; }"),
            "refused");
  EXPECT_EQ(
      eval("const h = window.webkit.messageHandlers.tidewell;"
           "try { await Object.getPrototypeOf(h).postMessage.call(h, {cmd: 'get_system_lang', "
           "args: {},"
           "key: '00000000000000000000'}); return 'answered'; } catch (e) { return 'refused'; }"),
      "refused");
  EXPECT_EQ(call("get_system_lang"), "en");
  EXPECT_EQ(call("plugin:window|set_size"),
            "rejected: Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(call("no_such_command"), "rejected: Command no_such_command not found");

  // The test hooks answer the next file dialog; the page gets the answer as the dialog's.
  EXPECT_EQ(hook({{"op", "answer_dialog"}, {"value", (root() / "in").string()}})["ok"], true);
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}),
            (root() / "in").string());

  // Navigation away from the program's pages, and new windows, are refused.
  eval("location.href = 'file://' + " + json(image.string()).dump() + "; return 1;");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(eval("return location.href;"), "app://localhost/index.html");
  EXPECT_EQ(eval("return window.open('app://localhost/index.html') === null;"), true);
  std::this_thread::sleep_for(300ms);
  // The main window and the tray menu's, nothing more.
  EXPECT_EQ(hook({{"op", "windows"}})["value"].size(), 2u);
}

TEST_F(Desktop, LocalStorageSurvivesARestart) {
  pid_t pid = launch();
  EXPECT_EQ(eval("localStorage.setItem('tidewell.lang', 'de'); return "
                 "localStorage.getItem('tidewell.lang');"),
            "de");
  const int status = stop(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(root() / "state" / "org.tidewell.app" / "webview"));
  pid = launch();
  EXPECT_EQ(eval("return localStorage.getItem('tidewell.lang');"), "de");
  stop(pid);
}

}  // namespace
}  // namespace tw::desktop
