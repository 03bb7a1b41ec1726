// The pages built with this program, as the table embeds them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <regex>

#include "app/assets/asset_table.hpp"
#include "app/assets/serve_asset.hpp"
#include "app/config/content_security_policy.hpp"

namespace tw {
namespace {

// Builds the form in which a content security policy names a script: the SHA-256 digest of the
// exact bytes, in padded base64, inside single quotes. One changed byte in a script therefore
// gives another source.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The 32 digest bytes become 44 characters, and the length macro also counts the closing NUL, at
  // which the std::string below stops.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Path of each built file by its role: "main.js", "tokens.css", "index.html", ...
std::map<std::string, std::string> files_by_role(const AssetTable& table) {
  // The whole path must match, with exactly eight characters between the dash and the extension:
  // "/assets/main-AbC_12-x.js" gets the role "main.js". Other paths lose just their first
  // character, so "/index.html" becomes "index.html".
  const std::regex asset("/assets/(main|tokens|trayMenu)-[A-Za-z0-9_-]{8}\\.(js|css)");
  std::map<std::string, std::string> roles;
  for (const auto& entry : table.files()) {
    const std::string path(entry.path);
    std::smatch m;
    if (std::regex_match(path, m, asset))
      roles[m[1].str() + "." + m[2].str()] = path;
    else
      roles[path.substr(1)] = path;
  }
  // Two files with the same role would share one entry, the later replacing the earlier, so a
  // caller that compares the roles sees too few names.
  return roles;
}

// A stray file shows up here as an additional role and a lost one as a gap. The map sorts its
// keys, so the expected names stand in byte order, not in the order of the table.
TEST(EmbeddedAssets, HoldTheSevenFilesOfTheBuild) {
  const auto roles = files_by_role(embedded_assets());
  std::vector<std::string> names;
  for (const auto& [role, path] : roles)
    names.push_back(role);
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "main.css", "main.js", "tokens.css",
                                             "tokens.js", "trayMenu.js", "tray_menu.html"}));
  for (const auto& entry : embedded_assets().files()) {
    // get() decodes the stored bytes, so this loop also proves that each embedded stream can be
    // read.
    const auto served = embedded_assets().get(entry.path);
    ASSERT_TRUE(served) << entry.path;
    EXPECT_FALSE(served->empty()) << entry.path;
  }
}

// Recomputes the hashes from the bytes that get() returns and compares them as ordered lists. Both
// pages carry the same three, so each page's policy also admits the script that just the other one
// loads.
TEST(EmbeddedAssets, ScriptHashesAreTheServedScriptsInPageOrder) {
  const auto table = embedded_assets();
  const auto roles = files_by_role(table);
  const std::vector<std::string> expected{sha256_source(*table.get(roles.at("main.js"))),
                                          sha256_source(*table.get(roles.at("tokens.js"))),
                                          sha256_source(*table.get(roles.at("trayMenu.js")))};
  EXPECT_EQ(table.script_hashes("/index.html"), expected);
  EXPECT_EQ(table.script_hashes("/tray_menu.html"), expected);
  // Eight characters of prefix with the opening quote, 44 of base64 and the closing quote make 53.
  for (const auto& hash : expected)
    EXPECT_EQ(hash.size(), 53u);

  // The semicolon at the end makes the match fail if another source, such as a nonce, follows the
  // third hash.
  const std::string script_src =
      "script-src 'self' " + expected[0] + " " + expected[1] + " " + expected[2] + ";";
  for (const char* page : {"/", "/tray_menu.html?v=2"}) {
    const auto response = serve_asset(table, kContentSecurityPolicy, page);
    ASSERT_TRUE(response.content_security_policy) << page;
    EXPECT_NE(response.content_security_policy->find(script_src), std::string::npos)
        << *response.content_security_policy;
  }
}

// A role is resolved to its built path and then searched for between double quotes, as an
// attribute value in the page would hold it.
TEST(EmbeddedAssets, PagesLoadTheSharedModuleAndStyleSheet) {
  const auto table = embedded_assets();
  const auto roles = files_by_role(table);
  const std::string main = *table.get("/index.html");
  const std::string tray = *table.get("/tray_menu.html");
  for (const char* role : {"main.js", "tokens.js", "tokens.css", "main.css"})
    EXPECT_NE(main.find("\"" + roles.at(role) + "\""), std::string::npos) << role;
  for (const char* role : {"trayMenu.js", "tokens.js", "tokens.css"})
    EXPECT_NE(tray.find("\"" + roles.at(role) + "\""), std::string::npos) << role;
  // Searched without quotes, so a mention of the main style sheet in any form fails.
  EXPECT_EQ(tray.find(roles.at("main.css")), std::string::npos);
  // Nothing inline that the policy would block: no script without a source.
  EXPECT_EQ(main.find("<script>"), std::string::npos);
  EXPECT_EQ(tray.find("<script>"), std::string::npos);
}

// Compares the whole header, so a change to any directive of the policy has to be repeated here.
// The hashes stand directly behind 'self' in script-src, and style-src has no nonce.
TEST(EmbeddedAssets, MainPagePolicyIsThePolicyWithTheHashes) {
  const auto table = embedded_assets();
  const auto hashes = table.script_hashes("/index.html");
  const auto response = serve_asset(table, kContentSecurityPolicy, "/");
  EXPECT_EQ(response.path, "/index.html");
  EXPECT_EQ(
      response.content_security_policy,
      "default-src 'self'; script-src 'self' " + hashes[0] + " " + hashes[1] + " " + hashes[2] +
          "; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; media-src 'self' "
          "asset:; "
          "connect-src 'self' ipc:; font-src 'self' data:; object-src 'none'; base-uri 'self'");
}

TEST(EmbeddedAssets, TrayMenuStyleGetsAFreshNonceNamedInItsPolicy) {
  const auto table = embedded_assets();
  const std::regex nonce_attribute("<style nonce=\"([0-9]+)\">");
  std::string previous;
  // The first round compares its nonce with an empty string, which the pattern already excludes;
  // the second compares it with the first round's nonce, so a constant value fails.
  for (int i = 0; i < 2; ++i) {
    const auto response = serve_asset(table, kContentSecurityPolicy, "tray_menu.html?v=2");
    EXPECT_EQ(response.path, "/tray_menu.html");
    // A placeholder left in the page would not match the nonce that the header names.
    EXPECT_EQ(response.body.find(kStyleNoncePlaceholder), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(response.body, m, nonce_attribute));
    // Copied out of the match, because the match only points into response.body, which ends with
    // this round.
    const std::string nonce = m[1];
    // The quote and semicolon at the end keep a longer number from passing and fix the nonce as
    // the last source of style-src.
    EXPECT_NE(response.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-" +
                                                     nonce + "';"),
              std::string::npos)
        << *response.content_security_policy;
    EXPECT_NE(nonce, previous);
    previous = nonce;
  }
}

// The body must equal the decoded bytes exactly, since the policy names scripts by the hash of
// those bytes.
TEST(EmbeddedAssets, ScriptsAreServedAsBuiltWithoutPolicy) {
  const auto table = embedded_assets();
  const auto roles = files_by_role(table);
  const auto response = serve_asset(table, kContentSecurityPolicy, roles.at("trayMenu.js"));
  EXPECT_EQ(response.body, *table.get(roles.at("trayMenu.js")));
  EXPECT_EQ(response.mime_type, "text/javascript");
  EXPECT_EQ(response.content_security_policy, std::nullopt);
}

}  // namespace
}  // namespace tw
