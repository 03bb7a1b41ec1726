// The real program with a Secret Service that asks the user: gnome-keyring on the test's own
// session bus, its prompts shown by gcr's prompter on the display, answered with xdotool.
#include <future>
#include <stop_token>

#include "app/ai/secret_keyring.hpp"
#include "base/error.hpp"
#include "tests/app/shell/desktop/desktop_fixture.hpp"

namespace tw::desktop {
namespace {

constexpr const char* kPassword = "keyring-password";

class Keyring : public Desktop {
 protected:
  void SetUp() override {
    if (shell("command -v gnome-keyring-daemon").empty() ||
        !fs::exists("/usr/libexec/gcr-prompter"))
      GTEST_SKIP() << "needs gnome-keyring and gcr (scripts/deps.sh)";
    if (bus_has("org.freedesktop.secrets"))
      GTEST_SKIP() << "this session bus has a Secret Service already";
  }
  void TearDown() override {
    stop_keyring();
    Desktop::TearDown();
  }

  // Starts gnome-keyring with the keyring files in the test's own home. With the password, the
  // login keyring is unlocked (made first when there is none), as a desktop login does; without
  // it an existing one stays locked, and where there is none the first secret stored asks for
  // a new keyring's password.
  void start_keyring(bool unlocked) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e)
      entries.emplace_back(*e);
    for (const auto& [name, value] : {std::pair<std::string, fs::path>{"HOME", root() / "home"},
                                      {"XDG_DATA_HOME", root() / "share"},
                                      {"XDG_RUNTIME_DIR", root() / "runtime"}})
      entries.push_back(name + "=" + value.string());
    std::vector<char*> envp;
    for (auto& e : entries)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    char program[] = "gnome-keyring-daemon";
    char foreground[] = "--foreground", secrets[] = "--components=secrets", unlock[] = "--unlock";
    char* argv[] = {program, foreground, secrets, unlocked ? unlock : nullptr, nullptr};
    const int spawned = ::posix_spawnp(&keyring_, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (unlocked) {
      const auto length = static_cast<ssize_t>(std::strlen(kPassword));
      EXPECT_EQ(::write(input[1], kPassword, std::strlen(kPassword)), length);
    }
    ::close(input[1]);
    ASSERT_EQ(spawned, 0);
    ASSERT_TRUE(eventually([&] { return bus_has("org.freedesktop.secrets"); }, 20000ms))
        << "gnome-keyring did not take the Secret Service's name";
  }
  void stop_keyring() {
    if (keyring_ <= 0) return;
    ::kill(keyring_, SIGTERM);
    ::waitpid(keyring_, nullptr, 0);
    keyring_ = -1;
    EXPECT_TRUE(eventually([&] { return !bus_has("org.freedesktop.secrets"); }, 20000ms));
  }

  static bool bus_has(const std::string& name) {
    return shell(
               "gdbus call --session --dest org.freedesktop.DBus --object-path "
               "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner " +
               name + " 2>/dev/null")
               .find("true") != std::string::npos;
  }
  // Which connection serves the Secret Service now.
  static std::string secret_service_owner() {
    return shell(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>/dev/null");
  }
  // The prompt's window, while one is on the screen.
  static std::string prompt_window() {
    const auto ids = shell("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null");
    return ids.substr(0, ids.find('\n'));
  }
  std::string wait_for_prompt() {
    std::string prompt;
    EXPECT_TRUE(eventually([&] { return !(prompt = prompt_window()).empty(); }, 30000ms))
        << "no keyring prompt appeared";
    return prompt;
  }
  // Gives the prompt the keyboard and runs each xdotool command in turn, again while it stays:
  // on a busy machine it can be on the screen before it takes keys.
  void answer_prompt(const std::vector<std::string>& commands) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto prompt = prompt_window();
      if (prompt.empty()) return;
      shell("xdotool windowactivate --sync " + prompt);
      for (const auto& command : commands)
        shell("xdotool " + command);
      if (eventually([&] { return prompt_window() != prompt; }, 5000ms)) return;
    }
    ADD_FAILURE() << "the prompt stayed";
  }
  void dismiss_prompt() { answer_prompt({"key --clearmodifiers Escape"}); }
  // A new keyring's prompt asks for the password twice; an unlock once.
  void type_password(bool twice) {
    const std::string type = std::string("type --delay 20 ") + kPassword;
    if (twice)
      answer_prompt({"key --clearmodifiers ctrl+a", type, "key Tab", type, "key Return"});
    else
      answer_prompt({"key --clearmodifiers ctrl+a", type, "key Return"});
  }

  // Opens Settings → AI Service and waits for the stored settings.
  void open_ai_settings() {
    eval("document.querySelectorAll('.tw-tab')[2].click(); return 0;");
    ASSERT_TRUE(eventually([&] {
      return eval(
                 "const b = document.querySelectorAll('.tw-settings__navitem')[1];"
                 "if (b) b.click(); const f = document.querySelector('.tw-settings__form');"
                 "return f ? f.getAttribute('aria-busy') : '';") == "false";
    })) << "the AI settings never loaded";
  }
  // Types `value` into the AI Service section's field `name` and leaves it, as a user would.
  void enter(const std::string& name, const std::string& value) {
    eval("const input = document.querySelector('input[name=" + name +
         "]');"
         "input.value = " +
         json(value).dump() +
         ";"
         "input.dispatchEvent(new Event('input', {bubbles: true}));"
         "input.dispatchEvent(new FocusEvent('blur'));"
         "return 0;");
  }
  json notes() {
    return eval(
        "const text = (s) => document.querySelector(s)?.textContent ?? null;"
        "return [text('.tw-settings__saving'), text('.tw-settings__saved'), "
        "text('.tw-settings__error')];");
  }
  std::string key_place() {
    return eval("return document.querySelector('.tw-settings__keyplace')?.textContent ?? '';");
  }
  std::string settings_file() {
    std::ifstream saved(root() / "data" / "ai_settings.toml");
    return std::string((std::istreambuf_iterator<char>(saved)), {});
  }
  // Starts `cmd` with `args` through the bridge without waiting; its outcome is read with
  // outcome(n), n counting the calls started so, from 0.
  void start_call(const std::string& cmd, const json& args) {
    eval(
        "window.__calls = window.__calls || []; const at = window.__calls.push('pending') - 1;"
        "window.webkit.messageHandlers.tidewell.postMessage({cmd: " +
        json(cmd).dump() + ", args: " + args.dump() +
        "}).then((v) => window.__calls[at] = {value: v === undefined ? null : v},"
        "(e) => window.__calls[at] = {error: e.message}); return at;");
  }
  json outcome(std::size_t n) {
    const json calls = eval("return window.__calls ?? [];");
    return n < calls.size() ? calls[n] : json("pending");
  }
  // Ends the program as a session does, and says how long it took.
  std::optional<int> quit(pid_t pid) {
    const auto asked = Clock::now();
    ::kill(pid, SIGTERM);
    const auto status = wait_for_exit(pid, 20000ms);
    if (status) forget(pid);
    std::printf(
        "the program ended %lld ms after SIGTERM\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count()));
    return status;
  }

  pid_t keyring_ = -1;
};

// A session with no keyring yet: the first key saved asks for a new keyring's password, and
// the prompt takes the keyboard. Turned down once, it is not shown again in this session.
TEST_F(Keyring, APromptTurnedDownIsNotShownAgain) {
  start_keyring(false);
  const pid_t pid = launch();
  open_ai_settings();

  enter("api_key", "sk-first");
  wait_for_prompt();
  // While the prompt waits, the page answers, shows the save as pending, and commands of the
  // main thread are answered.
  EXPECT_EQ(notes(), json::array({"Saving…", nullptr, nullptr}));
  EXPECT_TRUE(call("get_status").is_object());

  // The user turns the prompt down: the save ends, the key sealed under the private file, and
  // the page says so.
  dismiss_prompt();
  EXPECT_TRUE(eventually([&] { return notes()[0].is_null(); })) << notes();
  // ("Saved" shows for a moment only; the error line would stay.)
  EXPECT_TRUE(notes()[2].is_null()) << notes();
  EXPECT_NE(settings_file().find("api_key = \"enc2:"), std::string::npos) << settings_file();
  const auto master = root() / "home" / ".config" / "tidewell" / "master.key";
  EXPECT_TRUE(fs::exists(master));
  EXPECT_TRUE(eventually([&] { return key_place().find(master.string()) != std::string::npos; }))
      << key_place();

  // Later saves of the key, and of the other fields, ask nothing: each ends by itself.
  for (const auto& [field, value] :
       {std::pair{"api_key", "sk-second"}, {"model", "m2"}, {"api_key", "sk-third"}}) {
    enter(field, value);
    EXPECT_TRUE(eventually([&] { return notes()[0].is_null() && prompt_window().empty(); }))
        << field << " " << notes();
    EXPECT_TRUE(prompt_window().empty()) << "a prompt came back for " << field;
  }
  EXPECT_EQ(call("get_ai_settings")["api_key"], "sk-third");
  const auto status = quit(pid);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// The page sends one save at a time, but the commands must not rely on that: two saves come
// while the new keyring's prompt is open.
TEST_F(Keyring, TwoSavesDuringAPromptThenQuitEndTheProgramAtOnce) {
  start_keyring(false);
  const pid_t pid = launch();
  start_call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-one"}}}});
  const auto prompt = wait_for_prompt();
  start_call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-two"}}}});
  EXPECT_EQ(outcome(0), "pending");
  EXPECT_EQ(outcome(1), "pending");
  // A launch meanwhile hands over and ends.
  const pid_t second = spawn();
  const auto handed = wait_for_exit(second, 15000ms);
  ASSERT_TRUE(handed) << "the second launch did not end";
  forget(second);
  EXPECT_TRUE(WIFEXITED(*handed) && WEXITSTATUS(*handed) == 0) << *handed;
  const auto status = quit(pid);
  ASSERT_TRUE(status) << "the program did not end while the keyring prompt was open";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // Its calls were ended, which takes the prompt away.
  EXPECT_TRUE(eventually([&] { return prompt_window().empty(); }, 20000ms));
}

TEST_F(Keyring, TwoSavesDuringAPromptBothEndWhenTheKeyringIsMade) {
  start_keyring(false);
  const pid_t pid = launch();
  start_call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-one"}}}});
  wait_for_prompt();
  start_call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-two"}}}});
  type_password(true);
  // Both end, with no second prompt in between.
  EXPECT_TRUE(eventually([&] {
    return outcome(0) != "pending" && outcome(1) != "pending" && prompt_window().empty();
  })) << outcome(0)
      << " " << outcome(1) << " prompt " << prompt_window();
  EXPECT_EQ(outcome(0), json({{"value", nullptr}}));
  EXPECT_EQ(outcome(1), json({{"value", nullptr}}));
  const json stored = call("get_ai_settings");
  EXPECT_EQ(stored["key_status"], "keyring") << stored;
  EXPECT_TRUE(stored["api_key"] == "sk-one" || stored["api_key"] == "sk-two") << stored;
  EXPECT_FALSE(fs::exists(root() / "home" / ".config" / "tidewell" / "master.key"));
  const auto status = quit(pid);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A Secret Service that takes calls and never answers them: the save waits, the window does not,
// and quitting ends the program at once.
TEST_F(Keyring, AKeyringThatNeverAnswersKeepsNothingWaiting) {
  start_keyring(true);
  const pid_t pid = launch();
  EXPECT_EQ(call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-before"}}}}), nullptr);
  ASSERT_EQ(::kill(keyring_, SIGSTOP), 0);
  start_call("save_ai_settings_cmd", {{"s", {{"api_key", "sk-during"}}}});
  start_call("get_ai_settings", json::object());
  EXPECT_TRUE(call("get_status").is_object());
  EXPECT_EQ(outcome(0), "pending");
  const auto status = quit(pid);
  ::kill(keyring_, SIGCONT);
  ASSERT_TRUE(status) << "the program did not end while the keyring kept its answer";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Many desktops leave the keyring locked after an automatic login. A key saved while it was
// unlocked is still the user's key then: the page says it is stored and locked, a save of
// another field keeps it, and the unlock is asked for only when the key is needed.
TEST_F(Keyring, ALockedKeyringKeepsTheKeyAndAsksOnlyWhenItIsNeeded) {
  start_keyring(true);
  pid_t pid = launch();
  EXPECT_EQ(call("save_ai_settings_cmd",
                 {{"s", {{"api_base", "http://127.0.0.1:9/v1"}, {"api_key", "sk-kept"}}}}),
            nullptr);
  EXPECT_EQ(call("get_ai_settings")["key_status"], "keyring");
  const std::string sealed = settings_file();
  ASSERT_TRUE(quit(pid));

  // The next session starts with the keyring locked.
  stop_keyring();
  start_keyring(false);
  pid = launch();
  open_ai_settings();
  EXPECT_TRUE(prompt_window().empty()) << "reading the settings asked for the unlock";
  EXPECT_EQ(eval("return document.querySelector('input[name=api_key]').value;"), "");
  EXPECT_NE(key_place().find("An API key is stored, but the keyring"), std::string::npos)
      << key_place();

  enter("model", "m-locked");
  EXPECT_TRUE(eventually([&] { return notes()[0].is_null(); })) << notes();
  EXPECT_TRUE(notes()[2].is_null()) << notes();
  EXPECT_TRUE(prompt_window().empty()) << "saving another field asked for the unlock";
  const std::string after = settings_file();
  const auto key_line = [](const std::string& text) {
    const auto at = text.find("api_key = ");
    return text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_EQ(key_line(after), key_line(sealed));
  EXPECT_NE(after.find("model = \"m-locked\""), std::string::npos) << after;

  // The connection test needs the key: now the unlock is asked for, and given.
  start_call("test_ai_connection", json::object());
  wait_for_prompt();
  type_password(false);
  EXPECT_TRUE(eventually([&] { return outcome(0) != "pending"; })) << outcome(0);
  // The service at that address does not answer; the key itself was read.
  const std::string error = outcome(0).value("error", "");
  EXPECT_FALSE(error.empty()) << outcome(0);
  EXPECT_EQ(error.find("cannot be read"), std::string::npos) << error;
  const json stored = call("get_ai_settings");
  EXPECT_EQ(stored["key_status"], "keyring") << stored;
  EXPECT_EQ(stored["api_key"], "sk-kept") << stored;
  EXPECT_EQ(stored["model"], "m-locked") << stored;

  // Quitting while the unlock is asked for ends the program at once too. The prompt is left
  // for the user (dismissed by its caller, gnome-keyring 42 aborts), and the keyring runs on.
  stop_keyring();
  start_keyring(false);
  const std::string daemon = secret_service_owner();
  start_call("test_ai_connection", json::object());
  wait_for_prompt();
  const auto status = quit(pid);
  ASSERT_TRUE(status) << "the program did not end while the unlock was asked for";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  dismiss_prompt();
  EXPECT_EQ(secret_service_owner(), daemon) << "the keyring did not outlive the quit";
}

// The keyring's own calls with real prompts, on this test's thread: a stop ends the wait for a
// new keyring's prompt and takes the prompt away, but is no answer of the user's, so the next
// call asks again; a stop during an unlock's prompt leaves that prompt for the user, whose answer
// still unlocks the keyring.
TEST_F(Keyring, AStopIsNoAnswerOfTheUsers) {
  start_keyring(false);
  tw::Keyring keyring;
  {
    std::stop_source stop;
    auto store =
        std::async(std::launch::async, [&] { return keyring.store("mk-1", stop.get_token()); });
    wait_for_prompt();
    stop.request_stop();
    try {
      store.get();
      ADD_FAILURE() << "the store ended without the stop";
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "the keyring call was stopped");
    }
    EXPECT_TRUE(eventually([&] { return prompt_window().empty(); }, 20000ms))
        << "the stopped store's prompt stayed";
    EXPECT_FALSE(keyring.prompts_declined()) << "a stop counted as the user turning it down";
  }
  // So the next store asks again, and is answered.
  auto store = std::async(std::launch::async, [&] { return keyring.store("mk-1"); });
  wait_for_prompt();
  type_password(true);
  EXPECT_TRUE(store.get()) << "the store was not made after the new keyring's prompt";
  EXPECT_EQ(keyring.lookup(false).value, "mk-1");

  // The next session starts with the keyring locked.
  stop_keyring();
  start_keyring(false);
  tw::Keyring later;
  {
    std::stop_source stop;
    auto lookup =
        std::async(std::launch::async, [&] { return later.lookup(true, stop.get_token()); });
    const auto prompt = wait_for_prompt();
    stop.request_stop();
    EXPECT_THROW(lookup.get(), Error);
    // The unlock's prompt is the user's to answer: answered, the keyring opens.
    EXPECT_FALSE(prompt_window().empty()) << "the stop took the unlock's prompt away";
    type_password(false);
  }
  EXPECT_FALSE(later.prompts_declined());
  const auto found = later.lookup(false);
  EXPECT_TRUE(found.answered) << "the keyring did not outlive the stopped unlock";
  EXPECT_FALSE(found.locked) << "the user's answer to the prompt did not unlock the keyring";
  EXPECT_EQ(found.value, "mk-1");
}

}  // namespace
}  // namespace tw::desktop
