#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "app/ai/ai_settings.hpp"
#include "app/ai/key_protector.hpp"
#include "app/ai/secret_box.hpp"
#include "app/ai/secret_keyring.hpp"
#include "base/error.hpp"
#include "base/file_io.hpp"
#include "tests/error_text.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Run by CTest under with_keyring.sh, which starts an unlocked gnome-keyring on a private bus.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = ::getenv("TIDEWELL_KEYRING_TEST");
    if (flag == nullptr || std::string(flag) != "1")
      GTEST_SKIP() << "needs the keyring of with_keyring.sh";
  }
  TempDir temp_;
};

TEST_F(KeyringTest, MasterKeyLivesInTheKeyringAndNoFileIsMade) {
  const fs::path data = temp_.path() / "data";
  const fs::path keys = temp_.path() / "keys";
  const KeyProtector protector(keys, true);
  const AiSettings s{"b", "sk-keyring", "m", "openai"};
  save_ai_settings(data, s, protector);

  const KeyringLookup found = keyring_lookup_master_key();
  ASSERT_TRUE(found.answered);
  ASSERT_TRUE(found.value);
  EXPECT_TRUE(MasterKey::from_text(*found.value));
  EXPECT_FALSE(fs::exists(keys));

  const std::string text = read_file(data / "ai_settings.toml");
  EXPECT_EQ(text.find("sk-keyring"), std::string::npos);
  EXPECT_NE(text.find("api_key = \"enc1:"), std::string::npos);
  EXPECT_EQ(load_ai_settings(data, protector), s);
  // A second save seals under the same master key.
  save_ai_settings(data, AiSettings{"b", "sk-2", "m", "openai"}, protector);
  EXPECT_EQ(keyring_lookup_master_key().value, found.value);
  EXPECT_EQ(load_ai_settings(data, KeyProtector(std::nullopt, true)).api_key, "sk-2");

  // Without the keyring, and with no file to fall back on, the key cannot be opened.
  EXPECT_EQ(load_ai_settings(data, KeyProtector(keys, false)).api_key, "");
}

TEST_F(KeyringTest, KeySealedUnderTheFileStillOpensWhenAKeyringAppears) {
  const fs::path data = temp_.path() / "data";
  const fs::path keys = temp_.path() / "keys";
  save_ai_settings(data, AiSettings{"b", "sk-file", "m", "openai"}, KeyProtector(keys, false));
  ASSERT_TRUE(fs::exists(keys / "master.key"));
  EXPECT_EQ(load_ai_settings(data, KeyProtector(keys, true)).api_key, "sk-file");
}

TEST_F(KeyringTest, AStoppedCallFailsAndNeverFallsBackToTheFile) {
  const fs::path data = temp_.path() / "data";
  const fs::path keys = temp_.path() / "keys";
  const auto before = keyring_lookup_master_key().value;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_text([&] { keyring_lookup_master_key(stop.get_token()); }),
            "the keyring call was stopped");
  EXPECT_EQ(error_text([&] { keyring_store_master_key("x", stop.get_token()); }),
            "the keyring call was stopped");
  const KeyProtector stopped(keys, true, stop.get_token());
  EXPECT_EQ(error_text([&] {
              save_ai_settings(data, AiSettings{"b", "sk-1", "m", "openai"}, stopped);
            }),
            "Failed to protect the API key: the keyring call was stopped");
  EXPECT_FALSE(fs::exists(keys));
  EXPECT_FALSE(fs::exists(data / "ai_settings.toml"));
  // Nothing was stored on the way.
  EXPECT_EQ(keyring_lookup_master_key().value, before);
}

}  // namespace
}  // namespace tw
