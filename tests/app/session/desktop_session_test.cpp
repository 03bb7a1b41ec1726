#include "app/session/desktop_session.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/asset_scope.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/engine_state.hpp"
#include "app/session/autostart.hpp"
#include "app/session/session_commands.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DesktopSessionTest : public ::testing::Test {
 protected:
  DesktopSession::Files files() const {
    return {dir.path() / "config" / "tidewell" / "desktop.toml",
            dir.path() / "config" / "autostart" / "tidewell.desktop",
            "/opt/Tidewell Apps/tidewell"};
  }
  TempDir dir;
};

TEST_F(DesktopSessionTest, SwitchesWriteTheEntryAndTheFileAndHoldForTheNextStart) {
  {
    DesktopSession session(files());
    EXPECT_EQ(session.switches(), (SessionSwitches{false, false}));
    EXPECT_EQ(session.set_switches(true, std::nullopt), (SessionSwitches{true, false}));
    EXPECT_EQ(read_file(*files().autostart), autostart_entry_text(files().program));
    EXPECT_EQ(session.set_switches(std::nullopt, true), (SessionSwitches{true, true}));
  }
  DesktopSession later(files());
  EXPECT_EQ(later.switches(), (SessionSwitches{true, true}));
  EXPECT_TRUE(later.start_watching());

  EXPECT_EQ(later.set_switches(false, false), (SessionSwitches{false, false}));
  EXPECT_FALSE(fs::exists(*files().autostart));
  EXPECT_EQ(DesktopSession(files()).switches(), (SessionSwitches{false, false}));
}

TEST_F(DesktopSessionTest, AnEntryRemovedOrSwitchedOffElsewhereReadsAsOff) {
  DesktopSession session(files());
  session.set_switches(true, true);
  fs::remove(*files().autostart);
  EXPECT_EQ(session.switches(), (SessionSwitches{false, true}));
  session.set_switches(true, std::nullopt);
  write_file(*files().autostart, read_file(*files().autostart) + "Hidden=true\n");
  EXPECT_EQ(session.switches(), (SessionSwitches{false, true}));
}

TEST_F(DesktopSessionTest, AFailedSwitchLeavesItAsItWas) {
  // A file where the configuration folders should be: nothing can be written below it.
  fs::create_directories(dir.path());
  write_file(dir.path() / "config", "");
  DesktopSession session(files());
  const auto expect_failure = [&](std::optional<bool> at_login, std::optional<bool> watching,
                                  const std::string& starts) {
    try {
      session.set_switches(at_login, watching);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.full().rfind(starts, 0), 0u) << e.full();
    }
  };
  expect_failure(true, std::nullopt,
                 "Failed to create " + (dir.path() / "config/autostart").string());
  expect_failure(std::nullopt, true,
                 "Failed to create " + (dir.path() / "config/tidewell").string());
  EXPECT_EQ(session.switches(), (SessionSwitches{false, false}));

  // Without a home there is nowhere to keep either.
  DesktopSession homeless({std::nullopt, std::nullopt, "/usr/bin/tidewell"});
  EXPECT_THROW(homeless.set_switches(true, std::nullopt), Error);
  EXPECT_THROW(homeless.set_switches(std::nullopt, true), Error);
  EXPECT_EQ(homeless.switches(), (SessionSwitches{false, false}));
}

TEST_F(DesktopSessionTest, TheLookAndTheWindowAreKeptAndTheLookIsTold) {
  std::vector<PageLook> told;
  {
    DesktopSession session(files());
    session.on_look = [&](const PageLook& look) { told.push_back(look); };
    session.set_look({"dark", true, "ja"});
    session.set_main_window({1200, 800, true});
    session.set_look({"system", false, "ja"});
  }
  EXPECT_EQ(told, (std::vector<PageLook>{{"dark", true, "ja"}, {"system", false, "ja"}}));
  DesktopSession later(files());
  EXPECT_EQ(later.look(), (PageLook{"system", false, "ja"}));
  EXPECT_EQ(later.main_window(), (WindowPlace{1200, 800, true}));
  // The switches are untouched by either.
  EXPECT_EQ(later.switches(), (SessionSwitches{false, false}));

  // Where nothing can be written, the look is still told: it only is not kept.
  write_file(dir.path() / "blocked", "");
  DesktopSession blocked({dir.path() / "blocked" / "desktop.toml", std::nullopt, "/t"});
  told.clear();
  blocked.on_look = [&](const PageLook& look) { told.push_back(look); };
  blocked.set_look({"light", false, "es"});
  EXPECT_EQ(told, (std::vector<PageLook>{{"light", false, "es"}}));
}

class Host : public CommandHost {
 public:
  explicit Host(DesktopSession* session) : session_(session) {}
  AssetScope& asset_scope() override { return scope_; }
  bool has_shared_state(SharedState) const override { return true; }
  EngineState& engine_state() override { return engine_; }
  const fs::path& registered_config_path() const override { return config_; }
  DesktopSession* desktop_session() override { return session_; }

 private:
  DesktopSession* session_;
  AssetScope scope_;
  EngineState engine_;
  fs::path config_;
};

// What a page gets from a call: the answer's JSON text, or "error: " and the failure text.
std::string call(Dispatcher& dispatcher, const std::string& cmd, json args) {
  std::promise<Answer> promise;
  auto future = promise.get_future();
  EXPECT_TRUE(dispatcher.dispatch(
      PageCall{cmd, std::move(args), nullptr, [&](Answer a) { promise.set_value(std::move(a)); }}));
  const Answer answer = future.get();
  return answer.ok ? answer.text() : "error: " + json::parse(answer.text()).get<std::string>();
}

TEST_F(DesktopSessionTest, PageCommandsReadAndChangeTheSettings) {
  DesktopSession session(files());
  std::vector<PageLook> told;
  session.on_look = [&](const PageLook& look) { told.push_back(look); };
  Host host(&session);
  CommandPools pools;
  CommandTable table;
  register_session_commands(table);
  Dispatcher dispatcher(std::move(table), CommandContext{host, pools});
  struct Case {
    const char* cmd;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {"get_desktop_settings", json::object(),
       R"({"start_at_login":false,"start_watching":false})"},
      {"set_desktop_settings",
       {{"s", {{"start_watching", true}}}},
       R"({"start_at_login":false,"start_watching":true})"},
      {"set_desktop_settings",
       {{"s", {{"start_at_login", true}, {"start_watching", nullptr}}}},
       R"({"start_at_login":true,"start_watching":true})"},
      {"set_desktop_settings",
       {{"s", {{"start_at_login", "yes"}}}},
       "error: invalid type: expected a boolean for `start_at_login`"},
      {"set_desktop_settings",
       {{"s", json::array({true})}},
       "error: invalid type: expected an object of switches"},
      {"get_desktop_settings", json::object(), R"({"start_at_login":true,"start_watching":true})"},
      {"set_page_look", {{"theme", "dark"}, {"dark", true}, {"lang", "de"}}, "null"},
      {"set_page_look",
       {{"theme", "sepia"}, {"dark", true}, {"lang", "de"}},
       "error: invalid theme: sepia"},
      {"set_page_look",
       {{"theme", "light"}, {"dark", false}, {"lang", "fr"}},
       "error: invalid language: fr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(dispatcher, c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
  EXPECT_EQ(told, (std::vector<PageLook>{{"dark", true, "de"}}));

  // A host that keeps no desktop settings says so.
  Host bare(nullptr);
  CommandTable bare_table;
  register_session_commands(bare_table);
  Dispatcher bare_dispatcher(std::move(bare_table), CommandContext{bare, pools});
  EXPECT_EQ(call(bare_dispatcher, "get_desktop_settings", json::object()),
            "error: The desktop settings are not kept here");
}

}  // namespace
}  // namespace tw
