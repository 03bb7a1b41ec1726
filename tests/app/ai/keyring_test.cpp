#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/ai/ai_commands.hpp"
#include "app/ai/ai_settings.hpp"
#include "app/ai/key_protector.hpp"
#include "app/ai/master_key_file.hpp"
#include "app/ai/secret_box.hpp"
#include "app/ai/secret_keyring.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The program's entries, matched by their attribute whatever their schema.
const SecretSchema* any_entry() {
  static const SecretSchema schema = {
      "any",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Run by CTest under with_keyring.sh, which starts an unlocked gnome-keyring on a private bus
// (its login keyring's password "test-password") with no display, so no prompt can be shown:
// each one ends as if the user turned it down.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = ::getenv("TIDEWELL_KEYRING_TEST");
    if (flag == nullptr || std::string(flag) != "1")
      GTEST_SKIP() << "needs the keyring of with_keyring.sh";
    unlock_keyring();
    const Service s;
    secret_service_clear_sync(s.service, any_entry(), attributes().get(), nullptr, nullptr);
  }

  // A connection of the test's own, made afresh: the service may have been replaced.
  struct Service {
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_NONE, nullptr, nullptr);
    ~Service() {
      if (service) g_object_unref(service);
    }
  };
  // The keyring's default collection, when there is one.
  static std::optional<bool> keyring_locked() {
    const Service s;
    if (!s.service) return std::nullopt;
    SecretCollection* login = secret_collection_for_alias_sync(
        s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    if (!login) return std::nullopt;
    const bool locked = secret_collection_get_locked(login);
    g_object_unref(login);
    return locked;
  }

  // The program's entries in the keyring.
  static std::size_t entries() {
    const Service s;
    GList* found = secret_service_search_sync(s.service, any_entry(), attributes().get(),
                                              SECRET_SEARCH_ALL, nullptr, nullptr);
    const std::size_t count = g_list_length(found);
    g_list_free_full(found, g_object_unref);
    return count;
  }
  static std::unique_ptr<GHashTable, void (*)(GHashTable*)> attributes() {
    return {secret_attributes_build(any_entry(), "application", "tidewell", nullptr),
            g_hash_table_unref};
  }
  // Locks the keyring, as a session that starts without its password leaves it.
  static void lock_keyring() {
    const Service s;
    ASSERT_NE(s.service, nullptr);
    SecretCollection* login = secret_collection_for_alias_sync(
        s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(login, nullptr);
    GList one{login, nullptr, nullptr};
    EXPECT_EQ(secret_service_lock_sync(s.service, &one, nullptr, nullptr, nullptr), 1);
    g_object_unref(login);
    EXPECT_EQ(keyring_locked(), true);
  }
  // Starts the keyring afresh without its password, as a session that logs in automatically
  // does: the daemon ends, and the bus starts the next one when it is asked for, locked from the
  // start, showing none of its entries.
  static void restart_locked() {
    const std::string owner = shell_output(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
    // The answer reads "(uint32 1234,)".
    const auto number = owner.find("uint32 ");
    ASSERT_NE(number, std::string::npos) << owner;
    const pid_t daemon = static_cast<pid_t>(std::stol(owner.substr(number + 7)));
    ASSERT_GT(daemon, 1) << owner;
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    // (Its process may linger unreaped; its name on the bus goes when it has ended.)
    const auto served = [] {
      return shell_output(
                 "gdbus call --session --dest org.freedesktop.DBus --object-path "
                 "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
                 "org.freedesktop.secrets")
                 .find("true") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (served() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(served()) << "the keyring daemon did not end within 20 s";
    while (keyring_locked() != true && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(keyring_locked(), true) << "the keyring did not start again locked";
    // Searched as the program searches, its entry does not show: only the keyring is locked.
    const Service fresh;
    GHashTable* program = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(program, const_cast<char*>("xdg:schema"),
                        const_cast<char*>("org.tidewell.Tidewell.MasterKey"));
    g_hash_table_insert(program, const_cast<char*>("application"), const_cast<char*>("tidewell"));
    GList* shown = secret_service_search_sync(fresh.service, nullptr, program, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    g_hash_table_unref(program);
    EXPECT_EQ(g_list_length(shown), 0u) << "the entry shows while the keyring is locked";
    g_list_free_full(shown, g_object_unref);
  }
  static std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (const auto n = std::fread(buffer, 1, sizeof(buffer), pipe))
        out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
  // Unlocks it with its password, as a desktop login does: the daemon is replaced by one that
  // was given the password, and is waited for until it serves the unlocked keyring.
  static void unlock_keyring() {
    ASSERT_EQ(std::system("printf test-password | gnome-keyring-daemon --replace --unlock "
                          "--components=secrets >/dev/null 2>&1"),
              0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (keyring_locked() != false && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(keyring_locked(), false) << "the keyring was not unlocked within 20 s";
  }

  TempDir temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path keys_ = temp_.path() / "keys";
  Keyring keyring_;
};

TEST_F(KeyringTest, MasterKeyLivesInTheKeyringAndNoFileIsMade) {
  const KeyProtector protector(keys_, &keyring_);
  const AiSettings s{"b", "sk-keyring", "m", "openai"};
  save_ai_settings(data_, s, protector);

  const KeyringLookup found = keyring_.lookup(false);
  ASSERT_TRUE(found.answered);
  ASSERT_TRUE(found.value);
  EXPECT_FALSE(found.locked);
  EXPECT_TRUE(MasterKey::from_text(*found.value));
  EXPECT_FALSE(fs::exists(keys_ / kMasterKeyFileName));
  EXPECT_EQ(entries(), 1u);

  const std::string text = read_file(data_ / "ai_settings.toml");
  EXPECT_EQ(text.find("sk-keyring"), std::string::npos);
  EXPECT_NE(text.find("api_key = \"enc2:"), std::string::npos);
  const StoredAiSettings read = read_ai_settings(data_, protector, false);
  EXPECT_EQ(read.settings, s);
  EXPECT_EQ(read.key_status, KeyStatus::keyring);
  // A second save seals under the same master key.
  save_ai_settings(data_, AiSettings{"b", "sk-2", "m", "openai"}, protector);
  EXPECT_EQ(keyring_.lookup(false).value, found.value);
  EXPECT_EQ(load_ai_settings(data_, KeyProtector(std::nullopt, &keyring_)).api_key, "sk-2");

  // Without any keyring, and with no file to fall back on, the key can never be opened.
  EXPECT_EQ(read_ai_settings(data_, KeyProtector(keys_, nullptr), false).key_status,
            KeyStatus::lost);
}

TEST_F(KeyringTest, KeySealedUnderTheFileStillOpensWhenAKeyringAppears) {
  save_ai_settings(data_, AiSettings{"b", "sk-file", "m", "openai"}, KeyProtector(keys_, nullptr));
  ASSERT_TRUE(fs::exists(keys_ / "master.key"));
  const StoredAiSettings read = read_ai_settings(data_, KeyProtector(keys_, &keyring_), false);
  EXPECT_EQ(read.settings.api_key, "sk-file");
  EXPECT_EQ(read.key_status, KeyStatus::file);
}

// The keyring locked while the program runs (its entries then show as locked), or from the
// start of the session (they do not show at all).
class LockedKeyringTest : public KeyringTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(KeyringTest, LockedKeyringTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "FromTheStart" : "WhileRunning";
                         });

// Many desktops leave the keyring locked after an automatic login. A key stored while it was
// unlocked is then still the user's key: shown as stored and locked, kept by a save that does
// not touch it, asked for (a prompt) only when a command needs it.
TEST_P(LockedKeyringTest, NeverErasesTheKey) {
  const AiCommandPlace place{data_, KeyProtector(keys_, &keyring_)};
  save_ai_settings(data_, AiSettings{"https://h/v1", "sk-kept", "m1", "openai"}, place.protector);
  const std::string sealed = read_file(data_ / "ai_settings.toml");
  GetParam() ? restart_locked() : lock_keyring();

  // Read without asking: the key is stored and locked; its stand-in is its stored text.
  const nlohmann::ordered_json shown = get_ai_settings(place);
  EXPECT_EQ(shown["key_status"], "locked");
  const std::string stand_in = shown["api_key"];
  EXPECT_TRUE(is_sealed(stand_in)) << stand_in;
  EXPECT_NE(sealed.find(stand_in), std::string::npos);
  EXPECT_EQ(shown["model"], "m1");
  EXPECT_FALSE(keyring_.prompts_declined()) << "reading the settings asked the user";

  // The page changes only the model and sends all four fields back.
  nlohmann::json sent = shown;
  sent["model"] = "m2";
  save_ai_settings_from_page(place, sent);
  const std::string after = read_file(data_ / "ai_settings.toml");
  EXPECT_NE(after.find("api_key = \"" + stand_in + "\""), std::string::npos) << after;
  EXPECT_NE(after.find("model = \"m2\""), std::string::npos) << after;
  EXPECT_FALSE(fs::exists(keys_ / kMasterKeyFileName))
      << "the stand-in was sealed again under a file key";

  // A command that needs the key asks for the unlock; turned down, it says why it cannot go on,
  // and the key stays where it is.
  EXPECT_EQ(error_text([&] { test_ai_connection(place); }), kKeyLockedText);
  EXPECT_TRUE(keyring_.prompts_declined());
  EXPECT_EQ(error_text([&] { ai_generate_script(place, "any", "x"); }), kKeyLockedText);
  EXPECT_EQ(read_file(data_ / "ai_settings.toml"), after);

  // Once the keyring is unlocked again, the key is the user's key.
  unlock_keyring();
  const StoredAiSettings read = read_ai_settings(data_, place.protector, false);
  EXPECT_EQ(read.key_status, KeyStatus::keyring);
  EXPECT_EQ(read.settings, (AiSettings{"https://h/v1", "sk-kept", "m2", "openai"}));
  EXPECT_EQ(entries(), 1u);
}

// A new key saved while the keyring is locked and its unlock is turned down: the key is kept
// by the file instead, the keyring's master key is never replaced, and no prompt comes again.
TEST_F(KeyringTest, ANewKeyWhileTheKeyringStaysLockedGoesToTheFile) {
  const KeyProtector protector(keys_, &keyring_);
  save_ai_settings(data_, AiSettings{"b", "sk-old", "m", "openai"}, protector);
  const auto master = keyring_.lookup(false).value;
  const std::string old_sealed = read_ai_settings(data_, protector, false).settings.api_key;
  ASSERT_TRUE(master);
  lock_keyring();

  save_ai_settings(data_, AiSettings{"b", "sk-new", "m", "openai"}, protector);
  EXPECT_TRUE(keyring_.prompts_declined());
  EXPECT_TRUE(fs::exists(keys_ / "master.key"));
  const StoredAiSettings read = read_ai_settings(data_, protector, false);
  EXPECT_EQ(read.key_status, KeyStatus::file);
  EXPECT_EQ(read.settings.api_key, "sk-new");

  unlock_keyring();
  EXPECT_EQ(keyring_.lookup(false).value, master) << "the keyring's master key was replaced";
  EXPECT_EQ(entries(), 1u);
}

// Several saves at once, with no master key anywhere yet: one is made, and every key sealed
// meanwhile opens with it.
TEST_F(KeyringTest, SavesAtOnceAgreeOnOneMasterKey) {
  const KeyProtector protector(keys_, &keyring_);
  std::vector<std::future<std::string>> sealing;
  for (int i = 0; i < 6; ++i)
    sealing.push_back(std::async(std::launch::async,
                                 [&, i] { return protector.protect("sk-" + std::to_string(i)); }));
  std::vector<std::string> sealed;
  for (auto& each : sealing)
    sealed.push_back(each.get());
  EXPECT_EQ(entries(), 1u);
  const auto master = MasterKey::from_text(keyring_.lookup(false).value.value_or(""));
  ASSERT_TRUE(master);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(open_secret(sealed[i], *master), "sk-" + std::to_string(i));
  EXPECT_FALSE(fs::exists(keys_ / kMasterKeyFileName));
}

TEST_F(KeyringTest, AStoppedCallFailsAndNeverFallsBackToTheFile) {
  const auto before = keyring_.lookup(false).value;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_text([&] { keyring_.lookup(false, stop.get_token()); }),
            "the keyring call was stopped");
  EXPECT_EQ(error_text([&] { keyring_.store("x", stop.get_token()); }),
            "the keyring call was stopped");
  const KeyProtector stopped(keys_, &keyring_, stop.get_token());
  EXPECT_EQ(error_text([&] {
              save_ai_settings(data_, AiSettings{"b", "sk-1", "m", "openai"}, stopped);
            }),
            "Failed to protect the API key: the keyring call was stopped");
  EXPECT_FALSE(fs::exists(keys_));
  EXPECT_FALSE(fs::exists(data_ / "ai_settings.toml"));
  // Nothing was stored on the way.
  EXPECT_EQ(keyring_.lookup(false).value, before);
}

}  // namespace
}  // namespace tw
