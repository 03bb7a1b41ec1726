// The real program on a virtual display with a window manager (run_desktop.sh), driven through
// its test-hook socket, xdotool and ImageMagick.
#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <tuple>

#include "base/file_io.hpp"
#include "tests/app/shell/desktop/desktop_fixture.hpp"
#include "tests/app/update/test_signer.hpp"
#include "tests/fixtures_dir.hpp"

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
  shell("xdotool windowsize --sync " + xid() + " 500 400 2>/dev/null");
  EXPECT_TRUE(eventually([&] {
    w = main_window();
    return w["width"] == 860 && w["height"] == 600;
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

  // Here the second launch only has to end; how long it takes in a release build is what
  // bench/second_launch.sh measures, as a busy machine stretches any build's start-up.
  const auto limit = 60000ms;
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
  // GTK calls the window visible when it asks for the map; the X server maps it a moment later.
  EXPECT_TRUE(eventually([&] {
    return shell("xwininfo -id " + xid()).find("IsViewable") != std::string::npos;
  })) << "the main window was never mapped again";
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

  // The title bar's middle button follows the window's state, whoever changed it.
  const auto toggle = [&](const std::string& action) {
    return eval("return document.querySelectorAll('[data-tw-drag] button')[1]" + action + ";");
  };
  EXPECT_TRUE(eventually([&] { return toggle(".getAttribute('aria-label')") == "Restore"; }))
      << toggle(".getAttribute('aria-label')");
  toggle(".click()");
  EXPECT_TRUE(eventually([&] { return main_window()["maximized"] == false; })) << main_window();
  EXPECT_TRUE(eventually([&] { return toggle(".getAttribute('aria-label')") == "Maximize"; }))
      << toggle(".getAttribute('aria-label')");
  EXPECT_EQ(main_window()["width"], before["width"]);
}

TEST_F(Desktop, PagePolicyHoldsInWebKit) {
  launch();
  const auto image = fs::path(TIDEWELL_FIXTURES) / "decode" / "grey8.png";
  ASSERT_TRUE(fs::exists(image));

  // A web server on this machine that would answer every request, so that a refusal can only
  // come from the page's policy and not from a missing network.
  httplib::Server server;
  std::atomic<int> requests{0};
  std::string png;
  {
    std::ifstream in(image, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    ++requests;
    response.set_header("Access-Control-Allow-Origin", "*");
    if (request.path.ends_with(".png"))
      response.set_content(png, "image/png");
    else if (request.path.ends_with(".js"))
      response.set_content("window.__foreign = 1;", "text/javascript");
    else
      response.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  struct StopServer {
    httplib::Server& server;
    std::thread& thread;
    ~StopServer() {
      server.stop();
      thread.join();
    }
  } stop_server{server, serving};
  ASSERT_TRUE(eventually([&] { return server.is_running(); }));
  {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/probe.png");
    ASSERT_TRUE(answer && answer->status == 200) << "the test server does not answer";
    requests = 0;
  }
  const auto web = "http://127.0.0.1:" + std::to_string(port);

  // Each attempt is refused by the policy (the directive it names), not by the network.
  eval(
      "window.__violations = []; document.addEventListener('securitypolicyviolation',"
      "e => window.__violations.push(e.effectiveDirective)); return 1;");
  struct Attempt {
    const char* what;
    std::string js;
    const char* outcome;
  };
  const Attempt attempts[] = {
      {"inline script",
       "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
       "document.body.appendChild(s); await new Promise(r => setTimeout(r, 200));"
       "return window.__inline === undefined ? 'refused' : 'ran';",
       "refused"},
      {"foreign script",
       "return await new Promise(r => { const s = document.createElement('script');"
       "s.src = '" +
           web +
           "/x.js'; s.onload = () => r('loaded');"
           "s.onerror = () => r('refused'); document.body.appendChild(s); });",
       "refused"},
      {"web image",
       "return await new Promise(r => { const i = new Image(); i.onload = () => r('loaded');"
       "i.onerror = () => r('refused'); i.src = '" +
           web + "/web.png'; });",
       "refused"},
      {"fetch",
       "try { const a = await fetch('" + web +
           "/api'); return 'answered ' + a.status; }"
           "catch (e) { return 'refused'; }",
       "refused"},
      {"XHR",
       "return await new Promise(r => { const x = new XMLHttpRequest();"
       "x.onload = () => r('answered'); x.onerror = () => r('refused');"
       "try { x.open('GET', '" +
           web + "/api'); x.send(); } catch (e) { r('refused'); } });",
       "refused"},
      {"WebSocket",
       "return await new Promise(r => { try { const w = new WebSocket('ws://127.0.0.1:" +
           std::to_string(port) +
           "/ws');"
           "w.onopen = () => r('open'); w.onerror = () => r('refused'); }"
           "catch (e) { r('refused'); } });",
       "refused"},
      {"data: image",
       "return await new Promise(r => { const i = new Image();"
       "i.onload = () => r('loaded ' + i.naturalWidth); i.onerror = () => r('refused');"
       "i.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42"
       "mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='; });",
       "loaded 1"},
  };
  for (const auto& attempt : attempts)
    EXPECT_EQ(eval(attempt.js), attempt.outcome) << attempt.what;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(requests.load(), 0) << "a page request reached the web server";
  auto violations = eval("return window.__violations;").get<std::vector<std::string>>();
  std::sort(violations.begin(), violations.end());
  EXPECT_EQ(violations,
            (std::vector<std::string>{"connect-src", "connect-src", "connect-src", "img-src",
                                      "script-src-elem", "script-src-elem"}));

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
  fs::create_directories(root() / "in");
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

TEST_F(Desktop, AssetSchemeServesATasksOutputAndNothingElse) {
  launch();
  const auto image = fs::path(TIDEWELL_FIXTURES) / "decode" / "grey8.png";
  ASSERT_TRUE(fs::exists(image));
  const auto in = root() / "in", out = root() / "out", elsewhere = root() / "elsewhere";
  for (const auto& folder : {in, out / "deeper", elsewhere})
    fs::create_directories(folder);
  // The history is an image here, so only the scope can keep it from loading.
  fs::copy_file(image, root() / "data" / "history.db");
  fs::copy_file(image, out / "result.png");
  fs::copy_file(image, out / "deeper" / "nested.png");
  fs::copy_file(image, elsewhere / "secret.png");
  fs::create_symlink(elsewhere / "secret.png", out / "escape.png");
  fs::create_symlink(root() / "data" / "history.db", out / "history.png");
  fs::create_symlink(elsewhere, out / "door");
  fs::create_symlink(out / "result.png", out / "alias.png");

  // `encoded` is the path after "asset://localhost/" as the page writes it.
  const auto load = [&](const std::string& encoded) {
    return eval(
               "return await new Promise(r => { const i = new Image();"
               "i.onload = () => r('loaded'); i.onerror = () => r('refused');"
               "i.src = 'asset://localhost/' + " +
               encoded + "; });")
        .get<std::string>();
  };
  const auto file = [](const fs::path& path) {
    return "encodeURIComponent(" + json(path.string()).dump() + ")";
  };

  EXPECT_EQ(load(file(out / "result.png")), "refused") << "served before any task named it";
  const auto created =
      call("create_task", {{"name", "photos"}, {"watch", in.string()}, {"output", out.string()}});
  ASSERT_TRUE(created.is_string()) << created;
  ASSERT_EQ(created.get<std::string>().rfind("rejected", 0), std::string::npos) << created;

  struct Case {
    const char* what;
    std::string encoded;
    const char* outcome;
  };
  const Case cases[] = {
      {"image in the output folder", file(out / "result.png"), "loaded"},
      {"image below the output folder", file(out / "deeper" / "nested.png"), "loaded"},
      {"link to an image in the same folder", file(out / "alias.png"), "loaded"},
      {"the history in the data directory", file(root() / "data" / "history.db"), "refused"},
      {"link from the output folder to the history", file(out / "history.png"), "refused"},
      {"link from the output folder to a file outside", file(out / "escape.png"), "refused"},
      {"file behind a linked folder", file(out / "door" / "secret.png"), "refused"},
      {"file outside every task folder", file(elsewhere / "secret.png"), "refused"},
      {"climbing out with ..", file(out / ".." / "elsewhere" / "secret.png"), "refused"},
      {"missing file in the output folder", file(out / "none.png"), "refused"},
      {"the output folder itself", file(out), "refused"},
      {"a path that is not absolute", "'out%2Fresult.png'", "refused"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load(c.encoded), c.outcome) << c.what;
}

// A new user's first run as they make it: a task whose folders do not exist yet, Start, a picture
// dropped into the watch folder, its row in History without a Refresh, and both pictures in the
// compare box (the engine makes the output folder long after the page read the task list).
TEST_F(Desktop, FirstRunFromNewFoldersToTheCompareBox) {
  launch();
  const fs::path watch = root() / "home" / "Pictures" / "new-inbox";
  const fs::path output = root() / "home" / "Pictures" / "new-web";
  ASSERT_FALSE(fs::exists(watch.parent_path()));
  // Waits in the page until `js` (an expression) holds; its last value otherwise.
  const auto until = [&](const std::string& js) {
    return eventually([&] {
      const auto reply =
          hook({{"op", "eval"}, {"window", "main"}, {"js", "return !!(" + js + ");"}});
      return reply.value("value", json()) == true;
    });
  };
  const auto press = [&](const std::string& scope, const std::string& text) {
    return eval("const b = [...document.querySelectorAll(" + json(scope + " button").dump() +
                ")].find((x) => x.textContent === " + json(text).dump() +
                " && !x.disabled); if (b) b.click(); return !!b;") == true;
  };

  ASSERT_TRUE(until("document.querySelector('.tw-card--guide')"));
  ASSERT_TRUE(press(".tw-card--guide", "New Task"));
  ASSERT_TRUE(until("document.querySelector('.tw-tplgrid[aria-busy=\"false\"]')"));
  ASSERT_TRUE(press(".tw-modal", "Start blank"));
  ASSERT_TRUE(until("document.querySelector('#blank-name')"));
  for (const auto& [field, value] :
       {std::pair{"name", std::string("first")}, std::pair{"watch", watch.string()},
        std::pair{"output", output.string()}})
    eval("const f = document.querySelector('#blank-" + std::string(field) + "'); f.value = " +
         json(value).dump() + "; f.dispatchEvent(new Event('input', {bubbles: true})); return 1;");
  ASSERT_TRUE(press(".tw-form", "Create"));
  ASSERT_TRUE(until("document.querySelector('.tw-card__name')?.textContent === 'first'"))
      << eval("return document.querySelector('.tw-form')?.innerText ?? '';");

  // The engine watches the folder from its start; it makes the output folder when it saves.
  fs::create_directories(watch);
  ASSERT_TRUE(press(".tw-enginebar", "Start"));
  ASSERT_TRUE(
      until("[...document.querySelectorAll('.tw-enginebar button')].some((b) => "
            "b.textContent === 'Pause')"));
  eval("document.querySelectorAll('.tw-tab')[1].click(); return 1;");
  ASSERT_TRUE(until("document.querySelector('.tw-table__empty')"));

  const fs::path staged = root() / "harbour.jpg";
  shell("convert -seed 7 -size 640x400 plasma:steelblue-khaki -quality 92 " + staged.string());
  ASSERT_TRUE(fs::exists(staged));
  fs::rename(staged, watch / "harbour.jpg");
  ASSERT_TRUE(
      until("document.querySelector('.tw-table__row td:nth-child(3)')?.textContent === "
            "'harbour.jpg'"))
      << "the row never showed without a Refresh";
  EXPECT_TRUE(fs::exists(output));
  eval("document.querySelector('.tw-table__row').click(); return 1;");
  EXPECT_TRUE(
      until("(() => { const i = [...document.querySelectorAll('.tw-side__img')];"
            "return i.length === 2 && i.every((x) => x.complete && x.naturalWidth > 0); })()"))
      << eval("return document.querySelector('.tw-compare__grid')?.innerText;");
  EXPECT_EQ(eval("return document.querySelectorAll('.tw-side__gone').length;"), 0);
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

// The main window in each language and theme, as a person sees it on a first day, kept under
// artifacts/screenshots for a look. Each picture is checked for the theme it should show.
// The program sees the test's home folder as /home/ada, in a mount namespace of its own, so the
// paths the pictures show are a user's and not the test's temporary folder.
// "Start watching when Tidewell starts" is on, and the window hears of the work of the engine
// started with the program as it would of one started from the page: the cards count the files
// dropped and History shows their rows, neither asked again.
TEST_F(Desktop, ScreenshotsOfTheMainPageInThreeLanguagesAndBothThemes) {
  fs::path home = root() / "home";
  const bool namespaced =
      !root().string().starts_with("/home") &&
      std::system("unshare --mount --propagation private true 2>/dev/null") == 0;
  if (namespaced) {
    const fs::path wrapper = root() / "as-ada.sh";
    // Recursively, so that a share mounted in the home folder shows there too.
    std::ofstream(wrapper)
        << "#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount -t tmpfs homes "
           "/home && mkdir /home/ada && mount --rbind \"$TW_REAL_HOME\" /home/ada && exec "
           "\"$TW_PROGRAM\"'\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    set_env("TW_REAL_HOME", home.string());
    set_env("TW_PROGRAM", TIDEWELL_PROGRAM);
    set_env("HOME", "/home/ada");
    use_program(wrapper);
  } else {
    std::cerr << "no mount namespace here: the pictures show the test's temporary folders\n";
  }
  // Where the program finds the folders the test makes in its home.
  const fs::path seen = namespaced ? fs::path("/home/ada") : home;
  for (const char* folder : {"Pictures/inbox", "Pictures/web", "NAS", "Pictures/nas-web"})
    fs::create_directories(home / folder);
  fs::create_directories(config_home() / "tidewell");
  std::ofstream(config_home() / "tidewell" / "desktop.toml") << "start_watching = true\n";
  // A share, where FUSE and bindfs are here: a folder whose files another machine writes.
  const fs::path nas_disk = root() / "nas-disk";
  fs::create_directories(nas_disk);
  const bool share =
      fs::exists("/dev/fuse") &&
      std::system(("bindfs " + nas_disk.string() + " " + (home / "NAS").string() + " 2>/dev/null")
                      .c_str()) == 0;
  struct Unmount {
    fs::path at;
    bool mounted;
    ~Unmount() {
      if (mounted) std::system(("umount -l " + at.string()).c_str());
    }
  } unmount{home / "NAS", share};
  if (!share) std::cerr << "no FUSE or no bindfs here: no share in the pictures\n";

  launch();
  const auto until = [&](const std::string& js, std::chrono::milliseconds limit = 60000ms) {
    return eventually(
        [&] {
          const auto reply =
              hook({{"op", "eval"}, {"window", "main"}, {"js", "return !!(" + js + ");"}});
          return reply.value("value", json()) == true;
        },
        limit);
  };
  EXPECT_EQ(call("get_status").value("engine", ""), "running");
  for (const auto& [name, watch, output] :
       {std::tuple{"holiday-photos", "Pictures/inbox", "Pictures/web"},
        std::tuple{"nas-photos", "NAS", "Pictures/nas-web"}}) {
    if (std::string(name) == "nas-photos" && !share) continue;
    const auto created = call(
        "create_task",
        {{"name", name}, {"watch", (seen / watch).string()}, {"output", (seen / output).string()}});
    ASSERT_EQ(created.get<std::string>().rfind("rejected", 0), std::string::npos) << created;
  }
  // The engine takes up the new tasks by itself; what it watches shows on the cards.
  ASSERT_TRUE(
      until("document.querySelectorAll('.tw-card').length === " + std::string(share ? "2" : "1")));
  if (share) {
    EXPECT_TRUE(until("document.body.innerText.includes('checked every 3 s')"))
        << eval("return document.body.innerText;");
  }
  eval("document.querySelectorAll('.tw-tab')[1].click(); return 1;");
  ASSERT_TRUE(until("document.querySelector('.tw-table__empty')"));

  // A picture processed, and one cut short that fails: both arrive while the window is open.
  const fs::path staged = root() / "staged.jpg";
  shell("convert -seed 7 -size 960x600 plasma:steelblue-khaki -blur 0x2 -quality 92 " +
        staged.string());
  ASSERT_TRUE(fs::exists(staged));
  const std::string whole = read_file(staged);
  {
    std::ofstream cut(root() / "cut.jpg", std::ios::binary);
    cut.write(whole.data(), static_cast<std::streamsize>(whole.size() / 3));
  }
  // Each arrives whole, as a finished copy does.
  fs::rename(staged, home / "Pictures/inbox/harbour.jpg");
  fs::rename(root() / "cut.jpg", home / "Pictures/inbox/lighthouse.jpg");
  ASSERT_TRUE(until("document.querySelectorAll('.tw-table__row').length === 2", 120000ms))
      << "the rows never showed without a Refresh: "
      << eval("return document.querySelector('.tw-table')?.innerText;");
  eval("document.querySelectorAll('.tw-tab')[0].click(); return 1;");
  const std::string stats =
      "[...document.querySelectorAll('.tw-card')].find((c) => c.innerText.includes("
      "'holiday-photos'))?.querySelectorAll('.tw-card__stat')";
  EXPECT_TRUE(until("[...(" + stats +
                    " ?? [])].map((s) => s.textContent).join() === "
                    "'1 done today,1 failed today'"))
      << eval("return [...(" + stats + " ?? [])].map((s) => s.textContent).join();");

  const fs::path folder = fs::path(TIDEWELL_ARTIFACTS) / "screenshots";
  fs::create_directories(folder);
  struct Look {
    const char* lang;
    const char* theme;
    const char* tasks_tab;  // the Tasks tab's name in that language
  };
  const Look looks[] = {{"en", "light", "Tasks"},    {"en", "dark", "Tasks"},
                        {"zh", "light", "任务"},     {"zh", "dark", "任务"},
                        {"de", "light", "Aufgaben"}, {"de", "dark", "Aufgaben"}};
  for (const auto& look : looks) {
    SCOPED_TRACE(std::string(look.lang) + " " + look.theme);
    // The page reads both choices from local storage when it starts.
    eval("localStorage.setItem('tidewell.lang', " + json(look.lang).dump() +
         "); localStorage.setItem('tidewell.theme', " + json(look.theme).dump() +
         "); window.__before_reload = 1; setTimeout(() => location.reload(), 0); return 1;");
    ASSERT_TRUE(eventually([&] {
      const auto reply = hook({{"op", "eval"},
                               {"window", "main"},
                               {"js",
                                "return window.__before_reload === undefined && "
                                "document.readyState === 'complete' && "
                                "document.querySelectorAll('.tw-tab').length === 3 && "
                                "!document.querySelector('.tw-waiting') && "
                                "document.body.innerText.includes('holiday-photos') && "
                                "document.querySelector('.tw-card__stat--failed') !== null;"}});
      return reply.value("value", json()) == true;
    })) << "the page did not come back after the reload";
    // Fonts settle and two frames are drawn before the picture is taken.
    const auto settle = [&] {
      eval(
          "await document.fonts.ready; await new Promise(r => requestAnimationFrame(() => "
          "requestAnimationFrame(r))); return 1;");
      std::this_thread::sleep_for(300ms);
    };
    settle();

    EXPECT_EQ(eval("return document.querySelector('.tw-tab').textContent;"), look.tasks_tab);
    EXPECT_EQ(eval("return document.documentElement.classList.contains('light');"),
              std::string(look.theme) == "light");

    const auto take = [&](const std::string& name) {
      // Nothing on show names the test's own folders.
      if (namespaced) {
        EXPECT_EQ(
            eval("return document.body.innerText.includes(" + json(root().string()).dump() + ");"),
            false)
            << name;
      }
      const auto shot = folder / (name + "-" + look.lang + "-" + look.theme + ".png");
      fs::remove(shot);
      shell("import -window " + xid() + " " + shot.string());
      EXPECT_TRUE(fs::exists(shot));
      return shot;
    };
    const auto shot = take("main");
    const auto mean = std::stod(
        "0" + shell("convert " + shot.string() + " -colorspace Gray -format '%[fx:mean]' info:"));
    if (std::string(look.theme) == "light")
      EXPECT_GT(mean, 0.7) << shot;
    else
      EXPECT_LT(mean, 0.3) << shot;

    if (std::string(look.lang) != "en") continue;
    // Settings → General, with the switches for starting with the session.
    eval("document.querySelectorAll('.tw-tab')[2].click(); return 1;");
    ASSERT_TRUE(eventually([&] {
      return eval("return document.querySelector('.tw-session')?.getAttribute('aria-busy');") ==
             "false";
    }));
    settle();
    take("settings");

    // The compare boxes of the processed picture and of the failed one, once their pictures
    // have loaded or said they cannot.
    eval("document.querySelectorAll('.tw-tab')[1].click(); return 1;");
    for (const auto& [file, name] :
         {std::pair{"harbour.jpg", "compare"}, std::pair{"lighthouse.jpg", "compare-failed"}}) {
      ASSERT_TRUE(
          until("(() => { const row = [...document.querySelectorAll('.tw-table__row')]"
                ".find((r) => r.innerText.includes(" +
                json(file).dump() + ")); if (row) row.click(); return !!row; })()"));
      EXPECT_TRUE(
          until("document.querySelector('.tw-compare__grid') && "
                "!document.querySelector('.tw-side__loading')",
                15000ms))
          << eval("return document.querySelector('.tw-compare__grid')?.innerText;");
      if (std::string(name) == "compare") {
        EXPECT_EQ(eval("return [...document.querySelectorAll('.tw-side__img')]"
                       ".filter((i) => i.complete && i.naturalWidth > 0).length;"),
                  2);
      } else {
        EXPECT_TRUE(until("document.querySelector('.tw-side__reason')"));
      }
      settle();
      take(name);
      eval("document.querySelector('.tw-compare__head button').click(); return 1;");
      ASSERT_TRUE(until("!document.querySelector('.tw-compare__grid')"));
    }
  }
}

// WebKit lets a page write the clipboard only while a click's activation lasts; the guide comes
// back from a command after the click, so the page must have started the write within it.
TEST_F(Desktop, EditorCopiesTheTaskGuideInWebKit) {
  const fs::path watch = root() / "in", output = root() / "out";
  fs::create_directories(watch);
  fs::create_directories(output);
  pid_t pid = launch();
  ASSERT_TRUE(call("create_task",
                   {{"name", "pics"}, {"watch", watch.string()}, {"output", output.string()}})
                  .is_string());
  eval("localStorage.setItem('tidewell.lang', 'en'); return 0;");
  stop(pid);
  pid = launch();

  const auto id = xid();
  const auto geometry = shell("xwininfo -id " + id);
  const auto at = geometry.find("Width: ");
  ASSERT_NE(at, std::string::npos);
  const int border = (std::stoi(geometry.substr(at + 7)) - main_window()["width"].get<int>()) / 2;
  // A real pointer click on the first button that reads `label`.
  const auto click = [&](const std::string& label) {
    json centre;
    EXPECT_TRUE(eventually([&] {
      centre = eval(
          "const b = [...document.querySelectorAll('button')].find((b) => "
          "b.textContent === " +
          json(label).dump() +
          "); if (!b) return null;"
          "b.scrollIntoView({block: 'center'});"
          "const r = b.getBoundingClientRect();"
          "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
      return centre.is_array();
    })) << "no button "
        << label;
    if (!centre.is_array()) return;
    shell("xdotool mousemove --window " + id + " " + std::to_string(centre[0].get<int>() + border) +
          " " + std::to_string(centre[1].get<int>() + border) + " sleep 0.2 click 1 sleep 0.2");
  };
  const auto toasts = [&] {
    return eval(
        "return [...document.querySelectorAll('.tw-toast')].map((t) => t.className + ' ' + "
        "t.textContent);");
  };

  click("Edit Script");
  ASSERT_TRUE(
      eventually([&] { return eval("return !!document.querySelector('.tw-editor');") == true; }));
  click("Copy AI Prompt");
  ASSERT_TRUE(eventually([&] { return !toasts().empty(); })) << "no toast";
  EXPECT_EQ(toasts(),
            json::array({"tw-toast tw-toast--ok AI prompt copied to clipboard — hand it to any "
                         "AI tool to rewrite the script."}));
  std::ifstream guide_file(root() / "data" / "tasks" / "pics" / "AI_PROMPT.md", std::ios::binary);
  const std::string guide((std::istreambuf_iterator<char>(guide_file)), {});
  ASSERT_GT(guide.size(), 100u);
  EXPECT_EQ(shell("xclip -selection clipboard -o"), guide);
  stop(pid);
}

// Whether this process can take the lock on `file` (nobody else holds it).
bool lock_is_free(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(Desktop, UpdateInstallsAndRestartsIntoTheNewProgram) {
  // An update server on 127.0.0.1 with a certificate of its own.
  const auto cert = root() / "cert.pem";
  const auto key = root() / "key.pem";
  if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                   key.string() + "' -out '" + cert.string() + "' 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "openssl could not make a certificate";
  if (shell("command -v flock").empty()) GTEST_SKIP() << "flock(1) is not installed";

  // The new "program" says whether the engine lock and the instance lock were free when it
  // started, and stays a moment so the test can look for itself.
  const auto marker = root() / "marker";
  const auto engine_lock = root() / "data" / "engine.lock";
  const auto instance_lock = root() / "runtime" / "tidewell" / "instance.lock";
  const std::string new_program =
      "#!/bin/sh\n"
      "state() { if flock -n \"$1\" true; then echo free; else echo held; fi; }\n"
      "echo \"$(state '" +
      engine_lock.string() + "') $(state '" + instance_lock.string() + "') $0\" > '" +
      marker.string() +
      ".part'\n"
      "mv '" +
      marker.string() + ".part' '" + marker.string() +
      "'\n"
      "sleep 3\n";
  TestSigner signer;
  httplib::SSLServer server(cert.c_str(), key.c_str());
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  const json manifest = {{"version", "99.0.0"},
                         {"notes", "The marker release."},
                         {"pub_date", "2026-12-16T12:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64",
                            {{"url", base + "/files/tidewell"},
                             {"signature", to_base64(signer.signature_file(new_program))}}},
                           {"linux-aarch64",
                            {{"url", base + "/files/tidewell"},
                             {"signature", to_base64(signer.signature_file(new_program))}}}}}};
  server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest.dump(), "application/json");
  });
  server.Get("/files/tidewell", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(new_program, "application/octet-stream");
  });
  std::thread serving([&] { server.listen_after_bind(); });
  struct Stop {
    httplib::SSLServer& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop_server{server, serving};

  // The program runs from a copy the test may replace.
  fs::create_directories(root() / "bin");
  const auto program = root() / "bin" / "tidewell";
  fs::copy_file(TIDEWELL_PROGRAM, program);
  use_program(program);
  set_env("TIDEWELL_TEST_UPDATE_ENDPOINT", base + "/latest.json");
  set_env("TIDEWELL_TEST_UPDATE_PUBKEY", signer.pubkey_setting());
  set_env("TIDEWELL_TEST_UPDATE_CA", cert.string());
  const pid_t pid = launch();

  ASSERT_EQ(call("start_engine"), "running");
  ASSERT_EQ(call("get_status")["engine"], "running");
  ASSERT_FALSE(lock_is_free(engine_lock));
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 999}}),
            "rejected: updater: no update with handle 999 (check first)");
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", "1"}}),
            "rejected: invalid args `rid` for command `plugin:updater|download_and_install`: "
            "expected an unsigned integer");

  const json run = eval(R"(
    const h = window.webkit.messageHandlers.tidewell;
    const invoke = (cmd, args) => h.postMessage({cmd, args: args || {}});
    const seen = [];
    const previous = window.__twEvent;
    window.__twEvent = (m) => {
      if (m.event === 'updater://download') seen.push(m.payload);
      if (previous) previous(m);
    };
    await invoke('plugin:event|listen', {event: 'updater://download'});
    const offer = await invoke('plugin:updater|check');
    let result;
    try {
      result = await invoke('plugin:updater|download_and_install', {rid: offer.rid});
    } catch (e) {
      result = 'rejected: ' + (e && e.message || e);
    }
    await new Promise((r) => setTimeout(r, 300));
    return {offer, result, seen};
  )");
  const auto& offer = run["offer"];
  EXPECT_EQ(offer["version"], "99.0.0");
  EXPECT_EQ(offer["body"], "The marker release.");
  EXPECT_EQ(offer["date"], "2026-12-16T12:00:00Z");
  EXPECT_TRUE(offer["rid"].is_number_unsigned());
  ASSERT_EQ(run["result"], nullptr) << run.dump();

  const auto& seen = run["seen"];
  ASSERT_GE(seen.size(), 3u) << seen.dump();
  EXPECT_EQ(seen.front(),
            json({{"event", "Started"}, {"data", {{"contentLength", new_program.size()}}}}));
  EXPECT_EQ(seen.back(), json({{"event", "Finished"}, {"data", json::object()}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["event"], "Progress");
    received += seen[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, new_program.size());
  {
    std::ifstream in(program, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), new_program);
  }
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));

  // The restart answers nothing; the page asks for it after this call has returned.
  eval(
      "setTimeout(() => window.webkit.messageHandlers.tidewell.postMessage("
      "{cmd: 'plugin:process|restart', args: {}}), 50); return null;");
  ASSERT_TRUE(eventually([&] { return fs::exists(marker); }, 30000ms))
      << "the new program never ran";
  // The same process, now the new program, while it still runs.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
  EXPECT_TRUE(lock_is_free(engine_lock));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "free free " + program.string());
  // The engine was stopped the orderly way, and the log says so before the restart.
  std::string log;
  for (const auto& entry : fs::directory_iterator(root() / "data" / "logs")) {
    std::ifstream file(entry.path());
    log.append(std::istreambuf_iterator<char>(file), {});
  }
  const auto installed = log.find("Installed version 99.0.0 over " + program.string());
  const auto stopping = log.find("Exit signal received, engine stopping");
  const auto restarting = log.find(": Restarting\n");
  EXPECT_NE(installed, std::string::npos) << log;
  EXPECT_NE(restarting, std::string::npos) << log;
  EXPECT_NE(stopping, std::string::npos) << log;
  EXPECT_LT(restarting, stopping) << log;
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tw::desktop
