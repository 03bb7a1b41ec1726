#include "app/ai/ai_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/ai/master_key_file.hpp"
#include "app/ai/secret_box.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/app/ai/no_keyring.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class AiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { no_keyring_.enter(); }

  void write(std::string_view text) {
    fs::create_directories(data_);
    std::ofstream(data_ / "ai_settings.toml", std::ios::binary) << text;
  }
  std::string file_text() const { return read_file(data_ / "ai_settings.toml"); }
  AiSettings load() const { return load_ai_settings(data_, protector_); }
  void save(const AiSettings& s) const { save_ai_settings(data_, s, protector_); }

  NoKeyring no_keyring_;
  TempDir temp_;
  fs::path data_ = temp_.path() / "data";
  fs::path keys_ = temp_.path() / "config" / "tidewell";
  KeyProtector protector_{keys_, &Keyring::session()};
};

AiSettings with(std::string base, std::string key, std::string model, std::string protocol) {
  return AiSettings{std::move(base), std::move(key), std::move(model), std::move(protocol)};
}

TEST_F(AiSettingsTest, DefaultsWithoutAFile) {
  EXPECT_EQ(load(), with("https://api.openai.com/v1", "", "gpt-4o-mini", "openai"));
  EXPECT_EQ(load(), default_ai_settings());
}

TEST_F(AiSettingsTest, FilesThatGiveTheDefaultsOrSomeFields) {
  const AiSettings defaults = default_ai_settings();
  struct Case {
    std::string text;
    AiSettings expected;
  } cases[] = {
      {"api_key = \"sk-1\"\n", with(defaults.api_base, "sk-1", "gpt-4o-mini", "openai")},
      {"api_key = \"sk-1\"\nmodel = \n", defaults},                // syntax error
      {"api_key = \"sk-1\"\napi_key = \"sk-2\"\n", defaults},      // duplicate key
      {"api_key = \"sk-1\"\nmodel = 4\n", defaults},               // wrong type
      {"api_key = \"sk-1\"\ntemperature = 0.2\n[x]\nmodel = 4\n",  // others skipped
       with(defaults.api_base, "sk-1", "gpt-4o-mini", "openai")},
      {"API_KEY = \"sk-1\"\n", defaults},  // names are exact
      {"api_base = \" http://h \"\napi_protocol = \" anthropic\"\nmodel = \"m \"\n",
       with(" http://h ", "", "m ", " anthropic")},
      {"model = \"\\u00e9\xff\"\n", defaults},  // not UTF-8
      {"api_key = 'literal'\n", with(defaults.api_base, "literal", "gpt-4o-mini", "openai")},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load(), c.expected) << c.text;
  }
}

TEST_F(AiSettingsTest, SavedFileHoldsFourLinesAndNoReadableKey) {
  write("api_key = \"sk-old\"\ntemperature = 1\n");
  EXPECT_EQ(load().api_key, "sk-old");  // a key written in the clear before still works
  const AiSettings s = with(" https://h/v1 ", "sk-secret-\"quoted\"", "m\"1", "anthropic");
  save(s);

  const std::string text = file_text();
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  EXPECT_EQ(text.find("sk-old"), std::string::npos);
  EXPECT_EQ(text.find("temperature"), std::string::npos);
  const std::string key_line_start = "api_key = \"enc2:";
  ASSERT_NE(text.find(key_line_start), std::string::npos) << text;
  const auto key_begin = text.find(key_line_start);
  const auto key_end = text.find('\n', key_begin);
  EXPECT_EQ(text.substr(0, key_begin), "api_base = \" https://h/v1 \"\n");
  EXPECT_EQ(text.substr(key_end + 1), "model = \"m\\\"1\"\napi_protocol = \"anthropic\"\n");

  EXPECT_EQ(load(), s);
  EXPECT_FALSE(fs::exists(data_ / "ai_settings.toml.kestrane-tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "ai_settings.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(AiSettingsTest, EmptyKeyIsStoredEmptyAndNeedsNoMasterKey) {
  save(default_ai_settings());
  EXPECT_EQ(file_text(),
            "api_base = \"https://api.openai.com/v1\"\napi_key = \"\"\nmodel = \"gpt-4o-mini\"\n"
            "api_protocol = \"openai\"\n");
  EXPECT_FALSE(fs::exists(keys_));
}

TEST_F(AiSettingsTest, SaveCreatesTheDataDirectoryAndAPrivateMasterKeyFile) {
  ASSERT_FALSE(fs::exists(data_));
  save(with("b", "sk-1", "m", "openai"));
  EXPECT_EQ(load().api_key, "sk-1");
  struct stat st {};
  ASSERT_EQ(::stat((keys_ / "master.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(keys_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  // The master key is not in the data directory, so a copy of it does not carry the key.
  for (const auto& entry : fs::recursive_directory_iterator(data_))
    EXPECT_NE(entry.path().filename(), "master.key");
}

TEST_F(AiSettingsTest, KeySealedElsewhereReadsAsEmpty) {
  save(with("b", "sk-1", "m", "openai"));
  const KeyProtector other_machine(temp_.path() / "other", nullptr);
  EXPECT_EQ(load_ai_settings(data_, other_machine), with("b", "", "m", "openai"));

  // A damaged sealed value, too.
  write("api_key = \"enc1:AAAA\"\nmodel = \"x\"\n");
  EXPECT_EQ(load().api_key, "");
  EXPECT_EQ(load().model, "x");
}

// Here no keyring answers. A key sealed under a master key that is neither in the file nor to
// be had from a keyring now may still be the user's (sealed in a session with a keyring, whose
// master key this user's program noted): it is locked, not lost, and a save that hands it back
// keeps it as it is.
TEST_F(AiSettingsTest, AKeyOfAKeyringThatDoesNotAnswerIsKeptAsItIs) {
  const MasterKey keyrings = MasterKey::random();
  remember_keyring_key_id(keys_, keyrings.id());
  const std::string sealed = seal_secret("sk-elsewhere", keyrings);
  write("api_key = \"" + sealed + "\"\nmodel = \"m1\"\n");
  const StoredAiSettings read = read_ai_settings(data_, protector_, true);
  EXPECT_EQ(read.key_status, KeyStatus::locked);
  EXPECT_EQ(read.settings.api_key, sealed);

  AiSettings changed = read.settings;
  changed.model = "m2";
  save(changed);
  EXPECT_NE(file_text().find("api_key = \"" + sealed + "\""), std::string::npos) << file_text();
  EXPECT_FALSE(fs::exists(keys_ / kMasterKeyFileName)) << "the stored key was sealed again";

  // Where there is no keyring at all, the same key can never be opened: it reads as empty.
  const StoredAiSettings without = read_ai_settings(data_, KeyProtector(keys_, nullptr), false);
  EXPECT_EQ(without.key_status, KeyStatus::lost);
  EXPECT_EQ(without.settings.api_key, "");
}

// A settings file copied from another machine holds a key sealed under a master key no keyring
// here ever held: it can never be opened here, so it reads as empty whatever the keyring does,
// like any key sealed elsewhere. A key sealed before keys named their master key cannot be told
// apart: it stays locked.
TEST_F(AiSettingsTest, AKeySealedOnAnotherMachineReadsAsEmptyWhileNoKeyringAnswers) {
  remember_keyring_key_id(keys_, MasterKey::random().id());
  const MasterKey other_machines = MasterKey::random();
  write("api_key = \"" + seal_secret("sk-elsewhere", other_machines) + "\"\nmodel = \"m1\"\n");
  const StoredAiSettings read = read_ai_settings(data_, protector_, true);
  EXPECT_EQ(read.key_status, KeyStatus::lost);
  EXPECT_EQ(read.settings.api_key, "");
  EXPECT_EQ(read.settings.model, "m1");

  // The same key in the first form, which does not name its master key.
  const std::string first_form = "enc1:" + seal_secret("sk-elsewhere", other_machines).substr(22);
  ASSERT_TRUE(is_whole_sealed(first_form)) << first_form;
  write("api_key = \"" + first_form + "\"\nmodel = \"m1\"\n");
  EXPECT_EQ(read_ai_settings(data_, protector_, true).key_status, KeyStatus::locked);
  EXPECT_EQ(open_secret(first_form, other_machines), "sk-elsewhere")
      << "the first form still opens";
}

TEST(SecretBox, ASealedKeyNamesItsMasterKey) {
  const MasterKey key = MasterKey::random();
  const std::string sealed = seal_secret("sk-1", key);
  ASSERT_EQ(sealed.rfind("enc2:" + key.id() + ":", 0), 0u) << sealed;
  EXPECT_EQ(key.id().size(), 16u);
  EXPECT_NE(key.id(), MasterKey::random().id());
  EXPECT_EQ(sealed_key_id(sealed), key.id());
  EXPECT_EQ(open_secret(sealed, key), "sk-1");
  EXPECT_FALSE(open_secret(sealed, MasterKey::random()));
  for (const std::string& bad :
       {"enc2:" + key.id() + sealed.substr(22), "enc2:" + key.id(),
        "enc2:0123456789ABCDEF:" + sealed.substr(22), std::string("enc2:xyz:AAAA")}) {
    EXPECT_FALSE(is_whole_sealed(bad)) << bad;
    EXPECT_FALSE(sealed_key_id(bad)) << bad;
  }
  EXPECT_FALSE(sealed_key_id("enc1:" + sealed.substr(22))) << "the first form names no key";
}

TEST(KeyringKeyIds, AreKeptOnceEachAndTheNewestAtMost) {
  TempDir dir;
  const auto keys = dir.path() / "config" / "tidewell";
  EXPECT_TRUE(known_keyring_key_ids(keys).empty());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMostKeyringKeys + 3; ++i) {
    ids.push_back(MasterKey::random().id());
    remember_keyring_key_id(keys, ids.back());
    remember_keyring_key_id(keys, ids.back());
  }
  EXPECT_EQ(known_keyring_key_ids(keys),
            std::vector<std::string>(ids.end() - static_cast<std::ptrdiff_t>(kMostKeyringKeys),
                                     ids.end()));
  // Lines that are no id are passed over.
  write_file(keys / kKeyringKeysFileName, "not an id\n" + ids.back() + "\n\xff\n");
  EXPECT_EQ(known_keyring_key_ids(keys), std::vector<std::string>{ids.back()});
}

TEST_F(AiSettingsTest, AMasterKeyFileThatHoldsNoKeyIsNotReplaced) {
  fs::create_directories(keys_);
  std::ofstream(keys_ / "master.key") << "not a key\n";
  EXPECT_EQ(error_text([&] { save(with("b", "sk-1", "m", "openai")); }),
            "Failed to protect the API key: Failed to read the master key: " +
                (keys_ / "master.key").string() + " holds no key");
  EXPECT_EQ(read_file(keys_ / "master.key"), "not a key\n");
  EXPECT_FALSE(fs::exists(data_ / "ai_settings.toml"));
}

TEST_F(AiSettingsTest, RacingProcessesAgreeOnOneMasterKey) {
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(keys_);
    std::vector<std::future<MasterKey>> keys;
    for (int i = 0; i < 8; ++i)
      keys.push_back(std::async(std::launch::async, [&] { return master_key_from_file(keys_); }));
    const MasterKey first = keys[0].get();
    for (std::size_t i = 1; i < keys.size(); ++i)
      EXPECT_TRUE(keys[i].get() == first);
    EXPECT_EQ(std::distance(fs::directory_iterator(keys_), fs::directory_iterator()), 1);
  }
}

TEST_F(AiSettingsTest, ALeftoverTemporaryDoesNotWidenTheFile) {
  // A save that failed before its rename left a temporary that others may read; the next save
  // reuses it, and the settings it renames into place are private all the same.
  fs::create_directories(data_);
  const fs::path temp = data_ / "ai_settings.toml.kestrane-tmp";
  std::ofstream(temp) << "old";
  ASSERT_EQ(::chmod(temp.c_str(), 0644), 0);
  save(with("b", "sk-1", "m", "openai"));
  struct stat st {};
  ASSERT_EQ(::stat((data_ / "ai_settings.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(load().api_key, "sk-1");
}

TEST_F(AiSettingsTest, SaveFailuresNameTheStepAndLeaveTheFile) {
  save(with("b", "sk-1", "m", "openai"));
  const std::string before = file_text();
  const fs::path target = data_ / "ai_settings.toml";
  const fs::path temp = data_ / "ai_settings.toml.kestrane-tmp";

  // The temporary sibling cannot be written: a folder stands in its place.
  fs::create_directory(temp);
  EXPECT_EQ(error_text([&] { save(default_ai_settings()); }),
            "Failed to write " + temp.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(file_text(), before);
  fs::remove(temp);

  // The rename cannot replace the target: a folder with content stands there.
  fs::rename(target, data_ / "saved");
  fs::create_directories(target / "inside");
  EXPECT_EQ(error_text([&] { save(default_ai_settings()); }),
            "Failed to finalize " + target.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(temp));  // left for the next save to overwrite
  fs::remove_all(target);
  save(default_ai_settings());
  EXPECT_FALSE(fs::exists(temp));

  // The data directory cannot be made: a file stands where a parent folder should be.
  std::ofstream(temp_.path() / "file") << "x";
  const fs::path under_file = temp_.path() / "file" / "data";
  EXPECT_EQ(error_text([&] { save_ai_settings(under_file, default_ai_settings(), protector_); }),
            "Failed to create data directory: " + under_file.string() +
                ": Not a directory (os error 20)");
}

TEST(AiSettingsJson, ObjectsAndArraysAsThePageSendsThem) {
  using nlohmann::json;
  const AiSettings d = default_ai_settings();
  EXPECT_EQ(ai_settings_from_json(json{{"api_key", "k"}}),
            with(d.api_base, "k", d.model, d.api_protocol));
  EXPECT_EQ(ai_settings_from_json(json{{"api_key", "k"}, {"extra", 5}, {"model", " m "}}),
            with(d.api_base, "k", " m ", d.api_protocol));
  EXPECT_EQ(ai_settings_from_json(json::array({"b", "k"})),
            with("b", "k", d.model, d.api_protocol));
  EXPECT_EQ(ai_settings_from_json(json::array()), d);
  EXPECT_EQ(ai_settings_from_json(json::array({"b", "k", "m", "anthropic"})),
            with("b", "k", "m", "anthropic"));
  for (const json& bad :
       {json{{"model", 4}}, json{{"api_key", nullptr}}, json::array({"b", "k", "m", "p", "x"}),
        json::array({1}), json("text"), json(3)})
    EXPECT_NE(error_text([&] { ai_settings_from_json(bad); }).find("struct AiSettings"),
              std::string::npos)
        << bad.dump();
  EXPECT_EQ(ai_settings_to_json(with("b", "k", "m", "p")).dump(),
            R"({"api_base":"b","api_key":"k","model":"m","api_protocol":"p"})");
}

}  // namespace
}  // namespace tw
