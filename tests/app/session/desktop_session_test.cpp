/*
 * Runs DesktopSession against real files in a temporary folder and checks both what it returns and
 * what it leaves on disk. Starting at login is judged from the autostart entry as it stands when
 * asked, while watching, the look and the window place come back from the settings file. That is
 * why some tests build a second session on the first one's paths. The last test reaches a session
 * through the command table and a dispatcher, with a small host handing it to the commands and a
 * promise carrying each answer back.
 */
#include "app/session/desktop_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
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
  // Gives the same paths on each call, so two sessions built from files() share their state
  // through the disk. It creates nothing: the folders are missing at first.
  DesktopSession::Files files() const {
    return {dir.path() / "config" / "tidewell" / "desktop.toml",
            dir.path() / "config" / "autostart" / "tidewell.desktop",
            "/opt/Tidewell Apps/tidewell"};
  }
  TempDir dir;
};

TEST_F(DesktopSessionTest, SwitchesWriteTheEntryAndTheFileAndHoldForTheNextStart) {
  {
    // The inner block ends this session before the next is built, so what the later one knows can
    // only have come from disk.
    DesktopSession session(files());
    EXPECT_EQ(session.switches(), (SessionSwitches{false, false}));
    // std::nullopt leaves a switch alone: here watching stays false, and below login start stays
    // true while watching is turned on.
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
  // Only the first value falls. Watching is kept in the settings file, which removing the entry
  // does not touch.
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
  // Compares only the start of the message, since the rest is the system's reason. The folder
  // named tells the two failures apart: config/autostart for login start, config/tidewell for
  // watching.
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
  // The failed calls must leave nothing behind in memory either: watching could not be saved, so
  // it still reads false.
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
  // Two entries for three calls: setting the window place in between does not call on_look.
  EXPECT_EQ(told, (std::vector<PageLook>{{"dark", true, "ja"}, {"system", false, "ja"}}));
  DesktopSession later(files());
  EXPECT_EQ(later.look(), (PageLook{"system", false, "ja"}));
  // The window was set before the last look, so finding it here shows that saving a look keeps the
  // window as well.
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

// An entry of the user's own in the autostart folder is theirs: neither switch direction writes
// or removes it, the switch says what the session will do with it, and the page hears why.
TEST_F(DesktopSessionTest, AnEntryOfTheUsersOwnIsLeftAsItIs) {
  const fs::path entry = *files().autostart;
  fs::create_directories(entry.parent_path());
  const std::string own = "[Desktop Entry]\nType=Application\nExec=tidewell --verbose\n";
  DesktopSession session(files());
  for (const bool on : {true, false}) {
    write_file(entry, own);
    // The entry has no Hidden line, so it counts as switched on; the third value is true because
    // the entry is not one the program wrote.
    EXPECT_EQ(session.switches(), (SessionSwitches{true, false, true}));
    try {
      session.set_switches(on, std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "Failed to change starting with the session: " + entry.string() +
                              " is an entry of your own, which Tidewell leaves as it is");
    }
    EXPECT_EQ(read_file(entry), own) << on;
  }
  // Neither is a FIFO, which is read without waiting and left in place.
  fs::remove(entry);
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  // A FIFO starts nothing, so login start reads false, yet the third value still marks it as not
  // ours. Even asking for off is then refused.
  EXPECT_EQ(session.switches(), (SessionSwitches{false, false, true}));
  EXPECT_THROW(session.set_switches(false, std::nullopt), Error);
  EXPECT_TRUE(fs::is_fifo(entry));

  // An entry an earlier version wrote, without the mark, is ours to switch off.
  fs::remove(entry);
  std::string earlier = autostart_entry_text(files().program);
  // Cuts the text from the mark to its end. The remainder is recognised by the program's path, so
  // it has to be built from files().program.
  write_file(entry, earlier.erase(earlier.find(kWrittenMark)));
  EXPECT_EQ(session.switches(), (SessionSwitches{true, false, false}));
  EXPECT_EQ(session.set_switches(false, std::nullopt), (SessionSwitches{false, false, false}));
  EXPECT_FALSE(fs::exists(entry));
}

// A settings file that could not be read whole is the user's to look at: the program starts
// with what it could read, and its first save keeps the file beside the new one instead of
// writing over it.
TEST_F(DesktopSessionTest, ASettingsFileNotReadWholeIsNeverWrittenOver) {
  const fs::path file = *files().settings;
  fs::create_directories(file.parent_path());
  const fs::path kept = file.string() + ".unread";
  // Each kind needs its own check of the kept file. The typo can be compared as text, but the
  // sparse file is too large to read and a FIFO could block its reader, so those go by size and
  // type.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void()> check_kept;
  };
  const std::string typo = "start_watching = true\n[page]\ntheme = \"dark\n";
  const Case cases[] = {
      {"a typo", [&] { write_file(file, typo); }, [&] { EXPECT_EQ(read_file(kept), typo); }},
      {"a sparse file of 64 GiB",
       [&] {
         write_file(file, "");
         ASSERT_EQ(::truncate(file.c_str(), 64ll << 30), 0);
       },
       [&] { EXPECT_EQ(fs::file_size(kept), 64ull << 30); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       [&] { EXPECT_TRUE(fs::is_fifo(kept)); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(file);
    fs::remove_all(kept);
    c.make();
    DesktopSession session(files());
    EXPECT_EQ(session.start_watching(), std::string(c.what) == "a typo") << c.what;
    EXPECT_FALSE(fs::exists(kept)) << c.what << ": kept before anything was saved";
    session.set_look({"dark", true, "de"});
    c.check_kept();
    // The new file joins what was read with what was set: after the typo start_watching is still
    // true, while the other two gave nothing and leave it false.
    EXPECT_EQ(load_desktop_settings(file),
              (DesktopSettings{std::string(c.what) == "a typo", PageLook{"dark", true, "de"},
                               std::nullopt}))
        << c.what;
    // Kept once: later saves write the new file as usual.
    session.set_main_window({900, 700, false});
    // With .unread already taken, a second keeping would use .unread-2, so its absence shows that
    // this save moved nothing.
    EXPECT_FALSE(fs::exists(file.string() + ".unread-2")) << c.what;
  }
  // A file that read whole is written over as always.
  fs::remove_all(kept);
  DesktopSession sound(files());
  sound.set_look({"light", false, "en"});
  EXPECT_FALSE(fs::exists(kept));
}

// Holds what the commands ask of a host. The session is borrowed and may be null, which means a
// host without desktop settings.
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
  // The answer may come on another thread, so a promise hands it over and the caller blocks until
  // it is there. A second answer would throw std::future_error.
  std::promise<Answer> promise;
  auto future = promise.get_future();
  EXPECT_TRUE(dispatcher.dispatch(
      PageCall{cmd, std::move(args), nullptr, [&](Answer a) { promise.set_value(std::move(a)); }}));
  const Answer answer = future.get();
  // A failure's text is itself a JSON string; parsing it takes off the quotes, so the cases can
  // give the plain words.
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
  // The order matters, since the calls share one session. Watching is turned on alone; then login
  // start is turned on while null leaves watching true; then two refused calls change nothing, as
  // the second read shows.
  const Case cases[] = {
      {"get_desktop_settings", json::object(),
       R"({"start_at_login":false,"start_watching":false,"own_entry":false})"},
      {"set_desktop_settings",
       {{"s", {{"start_watching", true}}}},
       R"({"start_at_login":false,"start_watching":true,"own_entry":false})"},
      {"set_desktop_settings",
       {{"s", {{"start_at_login", true}, {"start_watching", nullptr}}}},
       R"({"start_at_login":true,"start_watching":true,"own_entry":false})"},
      {"set_desktop_settings",
       {{"s", {{"start_at_login", "yes"}}}},
       "error: invalid type: expected a boolean for `start_at_login`"},
      {"set_desktop_settings",
       {{"s", json::array({true})}},
       "error: invalid type: expected an object of switches"},
      {"get_desktop_settings", json::object(),
       R"({"start_at_login":true,"start_watching":true,"own_entry":false})"},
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
  // The first table was moved into its dispatcher, so this host needs one filled anew.
  CommandTable bare_table;
  register_session_commands(bare_table);
  Dispatcher bare_dispatcher(std::move(bare_table), CommandContext{bare, pools});
  EXPECT_EQ(call(bare_dispatcher, "get_desktop_settings", json::object()),
            "error: The desktop settings are not kept here");
}

}  // namespace
}  // namespace tw
