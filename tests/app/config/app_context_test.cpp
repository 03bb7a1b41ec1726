/*
 * Builds the application context from the embedded assets and compares it with literal values:
 * identity, main window, security settings, default icon and updater key. Each of the three
 * context tests calls build_app_context() afresh, so no state passes between them, and the last
 * test feeds text straight to parse_semantic_version(). The updater test goes deepest, as it
 * decodes the configured key through two layers of base64 and checks that the parts agree with
 * each other.
 */
#include "app/config/app_context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <utility>

#include "app/config/content_security_policy.hpp"
#include "base/error.hpp"

namespace tw {
namespace {

TEST(AppContext, CarriesTheIdentityAndTheMainWindow) {
  const AppContext context = build_app_context(embedded_assets());
  EXPECT_EQ(context.identity.name, "Tidewell");
  EXPECT_EQ(context.identity.package_name, "app");
  EXPECT_EQ(context.identity.version.major, 0u);
  EXPECT_EQ(context.identity.version.minor, 9u);
  EXPECT_EQ(context.identity.version.patch, 7u);
  EXPECT_EQ(context.configuration.version, "0.9.7");
  EXPECT_EQ(context.configuration.product_name, "Tidewell");
  EXPECT_EQ(context.configuration.main_binary_name, "tidewell");
  EXPECT_EQ(context.configuration.identifier.size(), 16u);
  // The identifier is held to a shape, not a value: 16 characters with two dots, thus three parts.
  EXPECT_EQ(std::count(context.configuration.identifier.begin(),
                       context.configuration.identifier.end(), '.'),
            2);

  // ASSERT ends the test here on a wrong count, since the next line indexes the first window.
  ASSERT_EQ(context.configuration.windows.size(), 1u);
  const WindowConfig& w = context.configuration.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tidewell");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1000.0, 680.0));
  EXPECT_EQ(w.min_width, 860.0);
  EXPECT_EQ(w.min_height, 600.0);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.theme);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.shadow);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.incognito);

  EXPECT_EQ(context.configuration.security.content_security_policy, kContentSecurityPolicy);
  // The variable is still unexpanded at this stage; resolve_asset_scope() replaces it with a
  // folder.
  EXPECT_EQ(context.configuration.security.asset_scope, std::vector<std::string>{"$APPDATA/**"});
  EXPECT_EQ(context.assets.files().size(), embedded_assets().files().size());
  EXPECT_EQ(context.global_api_scripts.size(), 5u);
}

TEST(AppContext, DefaultIconIsAMarkOnTransparency) {
  const auto icon = build_app_context(embedded_assets()).default_window_icon;
  // 32 x 32 pixels of four bytes make 4096. A shorter buffer must stop the test before the
  // indexing below.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.rgba[3], 0) << "corner is transparent";
  // Row 16, column 16 is pixel 528, so its alpha byte lies at 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "centre is opaque";
}

TEST(AppContext, UpdaterKeyIsAMinisignPublicKeyFile) {
  const auto updater = build_app_context(embedded_assets()).configuration.updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(updater.endpoints[0].ends_with("/updates/tidewell/latest.json"));
  EXPECT_EQ(updater.endpoints[0].find('{'), std::string::npos);

  // The decoded file has a 39-character prefix, 16 digits of key id, a newline and a 57-byte key
  // line: 113 bytes, which padded base64 turns into 152 characters.
  ASSERT_EQ(updater.pubkey.size(), 152u);
  std::string file(updater.pubkey.size(), '\0');
  std::size_t length = 0;
  // Base64 shrinks four characters to three bytes, so a buffer as long as the input is enough.
  // With no end pointer given, trailing characters that are not base64 make the call fail.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                              updater.pubkey.data(), updater.pubkey.size(), nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  const std::string key_line = file.substr(newline + 1);
  ASSERT_TRUE(comment.starts_with("untrusted comment: minisign public key "));
  // The prefix checked above is longer than 16 characters, so this subtraction cannot wrap.
  const std::string key_id_hex = comment.substr(comment.size() - 16);
  ASSERT_EQ(key_line.size(), 57u);
  EXPECT_EQ(key_line.back(), '\n');
  // Two algorithm letters, eight bytes of key id and a 32-byte public key; 56 base64 characters
  // without padding decode to just these 42 bytes.
  unsigned char key[42];
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), 56, nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(length, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  // The comment names the key id as a little-endian number in hexadecimal.
  char id_hex[17];
  // Reads key[9] down to key[2]. Each write is two digits and a terminator, which the next pair
  // overwrites; the last terminator lands in id_hex[16].
  for (int i = 0; i < 8; ++i)
    std::snprintf(id_hex + 2 * i, 3, "%02X", key[2 + 7 - i]);
  EXPECT_EQ(key_id_hex, id_hex);
}

TEST(SemanticVersion, ParsesAndRefusesMalformedText) {
  const auto v = parse_semantic_version("1.20.3-beta.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre_release, "beta.1");
  EXPECT_EQ(v.build_metadata, "build.5");
  // Covers missing and empty parts, a leading zero, a suffix mark with nothing after it, letters,
  // a fourth part and a sign.
  for (const char* bad :
       {"", "1", "1.2", "1.2.", "1..3", "01.2.3", "1.2.3-", "1.2.3+", "a.b.c", "1.2.3.4", "-1.2.3"})
    EXPECT_THROW(parse_semantic_version(bad), Error) << bad;
}

}  // namespace
}  // namespace tw
