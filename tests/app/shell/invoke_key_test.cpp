/*
 * Checks the four steps that tie a script's calls to a key: bytes become Z85 text, a fresh key is
 * made, the bridge script carries it as a string literal, and an incoming message is accepted only
 * when it repeats that key. The tests share no state; the message and script tests use fixed keys
 * so that their expected results are exact.
 */
#include "app/shell/invoke_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/shell/bridge_script.hpp"
#include "base/error.hpp"

namespace tw {
namespace {

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");
  // The largest group: 4294967295 is 82 * 85^4 plus 14516045, and Z85's digit 82 is '%'.
  const std::array<std::uint8_t, 4> ones = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(ones), "%nSc0");
  // Z85 turns four bytes into five characters, so three bytes make no whole group and are refused.
  const std::array<std::uint8_t, 3> odd = {1, 2, 3};
  EXPECT_THROW(z85_encode(odd), Error);
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const auto key = make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    // None of Z85's characters needs escaping inside a script's string literal.
    EXPECT_EQ(key.find_first_of("\"'\\\n"), std::string::npos) << key;
    keys.insert(key);
  }
  // The set drops duplicates, so a repeated key would leave fewer than eight.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeMessage, OnlyACallCarryingTheKeyIsAccepted) {
  // The "wrong key" case differs from this only in the case of its last letter.
  const std::string key = "0123456789abcdefghij";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"right key", R"({"cmd":"get_status","args":{"a":1},"key":"0123456789abcdefghij"})", true},
      {"no key", R"({"cmd":"get_status","args":{}})", false},
      {"wrong key", R"({"cmd":"get_status","args":{},"key":"0123456789abcdefghiJ"})", false},
      {"key prefix", R"({"cmd":"get_status","args":{},"key":"0123456789"})", false},
      {"empty key", R"({"cmd":"get_status","args":{},"key":""})", false},
      {"key not text", R"({"cmd":"get_status","key":12})", false},
      {"no command", R"({"args":{},"key":"0123456789abcdefghij"})", false},
      {"not an object", R"(["get_status","0123456789abcdefghij"])", false},
      {"not JSON", "get_status", false},
  };
  for (const auto& c : cases) {
    const auto message = accept_bridge_message(c.text, key);
    EXPECT_EQ(message.has_value(), c.accepted) << c.name;
    // A refused message holds no value, so the fields are read only after acceptance.
    if (message && c.accepted) {
      EXPECT_EQ(message->cmd, "get_status");
      EXPECT_EQ(message->args, nlohmann::json({{"a", 1}}));
    }
  }
  // Arguments that are left out arrive as an empty object.
  const auto bare = accept_bridge_message(R"({"cmd":"x","key":"0123456789abcdefghij"})", key);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, nlohmann::json::object());
}

TEST(BridgeMessage, TheScriptCarriesTheKeyAsOneLiteral) {
  const auto script = bridge_script("ab.-:+=^!/*?&<>()[]{");
  EXPECT_NE(script.find("var key = \"ab.-:+=^!/*?&<>()[]{\";"), std::string::npos);
  // The placeholder must be gone from the whole script, not just from the declaration.
  EXPECT_EQ(script.find("__KEY__"), std::string::npos);
}

}  // namespace
}  // namespace tw
