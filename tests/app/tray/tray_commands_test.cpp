#include "app/tray/tray_commands.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/engine_commands.hpp"
#include "base/error.hpp"
#include "core/engine/history/notify_sink.hpp"
#include "core/engine/run/engine_control.hpp"
#include "core/engine/run/inbox.hpp"
#include "core/engine/run/run_engine.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace tw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records what the commands asked of the shell, in order.
class RecordingTray : public TrayMenuHost {
 public:
  void heartbeat() override { steps.push_back("heartbeat"); }
  void resize_menu(PageWindow& window, PixelSize size) override {
    steps.push_back("resize " + std::to_string(static_cast<int>(size.width)) + "x" +
                    std::to_string(static_cast<int>(size.height)) + (&window == caller ? "" : "?"));
    if (resize_fails) throw Error("window gone");
  }
  void hide(PageWindow& window) override { steps.push_back(&window == caller ? "hide" : "hide?"); }
  std::uint64_t showings() const override { return 0; }
  void focus_main_window() override { steps.push_back("focus main"); }
  void emit(std::string_view event) override { steps.push_back("emit " + std::string(event)); }
  void push_menu_state(bool paused) override {
    steps.push_back(paused ? "state paused" : "state running");
  }
  void quit() override { steps.push_back("quit"); }

  PageWindow* caller = nullptr;
  bool resize_fails = false;
  std::vector<std::string> steps;
};

class TrayCommands : public CommandTest {
 protected:
  TrayCommands() {
    host().tray = &tray;
    tray.caller = window.get();
    // An engine that runs until it is told to stop, holding nothing.
    EngineLaunch& launch = host().engine.launch;
    launch.make_sink = [] { return make_notify_sink(nullptr); };
    launch.run = [](const std::filesystem::path&, std::shared_ptr<NotifySink>,
                    std::shared_ptr<EngineControl> control, EngineOptions options) {
      options.on_ready();
      while (!control->inbox.stop_requested())
        std::this_thread::sleep_for(5ms);
    };
  }

  std::optional<Answer> from_menu(const std::string& command, json args) {
    return call(command, std::move(args), window);
  }

  std::shared_ptr<PageWindow> window = std::make_shared<FakeWindow>();
  RecordingTray tray;
};

TEST_F(TrayCommands, Actions) {
  struct Case {
    std::string action;
    bool engine_running;
    std::vector<std::string> steps;
    bool paused_after;
  };
  const std::vector<Case> cases = {
      {"pause", true, {"hide", "state paused"}, true},
      {"pause", false, {"hide", "state running"}, false},
      {"prefs", false, {"hide", "focus main", "emit open-settings"}, false},
      {"quit", true, {"hide", "quit"}, false},
      {"Quit", true, {"hide"}, false},
      {"", false, {"hide"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + (c.engine_running ? " with an engine" : " without an engine"));
    tray.steps.clear();
    if (c.engine_running) {
      ASSERT_EQ(ok("start_engine"), "running");
    }
    const auto answer = from_menu("tray_menu_action", {{"action", c.action}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->text();
    EXPECT_TRUE(answer->value.is_null());
    EXPECT_EQ(tray.steps, c.steps);
    EXPECT_EQ(is_engine_paused(host().engine), c.paused_after);
    // Quit stops the engine before the program is asked to leave.
    if (c.action == "quit") {
      EXPECT_FALSE(host().engine.run.has_value());
    }
    stop_engine(host().engine);
  }
}

TEST_F(TrayCommands, PauseTogglesBackAndForth) {
  ASSERT_EQ(ok("start_engine"), "running");
  for (const bool expected : {true, false, true}) {
    from_menu("tray_menu_action", {{"action", "pause"}});
    EXPECT_EQ(is_engine_paused(host().engine), expected);
    EXPECT_EQ(tray.steps.back(), expected ? "state paused" : "state running");
  }
}

// The pages hear of each change of the engine, whether a page or the tray made it, and of
// nothing that changed nothing.
TEST_F(TrayCommands, EveryEngineChangeIsToldWhoeverMadeIt) {
  std::vector<std::string> told;
  host().engine.on_change = [&](EngineChange change) {
    told.push_back(std::string(change.running ? "running" : "stopped") +
                   (change.paused ? " paused" : ""));
  };
  const auto page = [&](const std::string& command, json args = json::object()) {
    EXPECT_TRUE(call(command, std::move(args))->ok) << command;
  };
  const auto menu = [&](const std::string& action) {
    EXPECT_TRUE(from_menu("tray_menu_action", {{"action", action}})->ok) << action;
  };
  struct Step {
    std::function<void()> act;
    std::vector<std::string> told;  // what this step adds
  };
  const std::vector<Step> steps = {
      {[&] { menu("pause"); }, {}},  // no engine: nothing to pause
      {[&] {
         page("set_paused", {{"paused", true}});
       },
       {}},
      {[&] { page("stop_engine"); }, {}},
      {[&] { page("start_engine"); }, {"running"}},
      {[&] { page("start_engine"); }, {}},  // already running
      {[&] {
         page("set_paused", {{"paused", true}});
       },
       {"running paused"}},
      {[&] { menu("pause"); }, {"running"}},
      {[&] { menu("pause"); }, {"running paused"}},
      {[&] { menu("prefs"); }, {}},
      {[&] { page("get_status"); }, {}},
      {[&] { page("stop_engine"); }, {"stopped"}},
      {[&] { page("start_engine"); }, {"running"}},
      {[&] { menu("quit"); }, {"stopped"}},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i].act();
    expected.insert(expected.end(), steps[i].told.begin(), steps[i].told.end());
    EXPECT_EQ(told, expected);
  }
}

TEST_F(TrayCommands, ResizeTakesTheHeartbeatFirstAndRefusesNonFiniteSizes) {
  struct Case {
    json args;
    bool ok;
    std::vector<std::string> steps;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {{{"width", 210}, {"height", 150}}, true, {"heartbeat", "resize 210x150"}, ""},
      {{{"width", 0}, {"height", 99999}}, true, {"heartbeat", "resize 1x4096"}, ""},
      {{{"width", 210}, {"height", std::numeric_limits<double>::infinity()}},
       false,
       {"heartbeat"},
       "the tray menu size must be finite"},
      // Not a number at all: the dispatcher refuses it before the body runs.
      {{{"width", 210}, {"height", "150"}}, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    tray.steps.clear();
    const auto answer = from_menu("resize_tray_menu", c.args);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->text();
    EXPECT_EQ(tray.steps, c.steps);
    if (!c.failure.empty()) {
      EXPECT_EQ(answer->value, c.failure);
    }
  }
  // A failing window system still got the heartbeat, and its message is the answer.
  tray.steps.clear();
  tray.resize_fails = true;
  const auto failed = from_menu("resize_tray_menu", {{"width", 210}, {"height", 150}});
  EXPECT_EQ(failed->value, "window gone");
  EXPECT_EQ(tray.steps, (std::vector<std::string>{"heartbeat", "resize 210x150"}));
}

TEST_F(TrayCommands, WithoutATrayTheCommandsFail) {
  host().tray = nullptr;
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"tray_menu_action", {{"action", "quit"}}},
           {"resize_tray_menu", {{"width", 1}, {"height", 1}}}})
    EXPECT_EQ(from_menu(command, args)->value, "the tray menu is not available") << command;
}

// The focus loss of the menu's last hide can reach its page after the menu is shown again; the
// hide it sets off names the showing the page last heard of, and one before the latest is stale.
TEST(StaleMenuHide, OnlyAHideForAnEarlierShowingIsStale) {
  struct Case {
    json args;
    std::uint64_t showings;
    bool stale;
  };
  const std::vector<Case> cases = {
      {{{"showing", 2}}, 3, true},
      {{{"showing", 0}}, 1, true},
      {{{"showing", 3}}, 3, false},
      // The page at load, before any showing.
      {{{"showing", 0}}, 0, false},
      // A hide that names no showing (any other window's) is never stale.
      {json::object(), 3, false},
      {json(nullptr), 3, false},
      {{{"showing", "2"}}, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stale_menu_hide(c.args, c.showings), c.stale) << c.args.dump() << " " << c.showings;
}

}  // namespace
}  // namespace tw
