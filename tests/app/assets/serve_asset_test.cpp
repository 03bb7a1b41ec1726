/*
 * Follows a request from its target to the finished response: the path is cleaned, looked up with
 * fallbacks, and a page's placeholders and policy are filled in. Most tests go through serve(),
 * which replaces the random nonces by a counter and records each reported fallback, so bodies and
 * headers can be compared exactly. The table comes from pages(), whose fixture must stay alive
 * while its table is used.
 */
#include "app/assets/serve_asset.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "app/config/content_security_policy.hpp"
#include "base/error.hpp"
#include "tests/app/assets/fixture_table.hpp"

namespace tw {
namespace {

using test::FixtureTable;

// Short, but with both directives that the response extends: script-src takes nonces and hashes,
// style-src takes nonces.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// Each file has a part in a test: "/about.html" is reached by adding the extension,
// "/docs/index.html" by adding the index name, "/index.html" when nothing else fits, and
// "/scripts.html" holds two script placeholders and one for a style. Every page here shares the
// two global hashes.
FixtureTable pages() {
  return FixtureTable(
      {
          {"/index.html", "<main/>"},
          {"/tray_menu.html", "<style nonce=\"__TW_STYLE_NONCE__\"></style>"},
          {"/docs/index.html", "<docs/>"},
          {"/about.html", "<about/>"},
          {"/assets/app-12345678.js", "console.log(1)"},
          {"/assets/app-12345678.css", "p{}"},
          {"/scripts.html",
           "<script nonce=\"__TW_SCRIPT_NONCE__\"></script><script "
           "nonce=\"__TW_SCRIPT_NONCE__\"></script>"
           "<style nonce=\"__TW_STYLE_NONCE__\"></style>"},
      },
      {"'sha256-one'", "'sha256-two'"}, {"/index.html", "/tray_menu.html"});
}

// A response together with the fallback messages in the order they were reported.
struct Served {
  AssetResponse response;
  std::vector<std::string> misses;
};

// Serves one target with predictable nonces: the first is first_nonce and each further one is
// larger by one. The counter starts anew with each call.
Served serve(const AssetTable& table, std::string_view target, std::uint64_t first_nonce = 100) {
  Served served;
  std::uint64_t next = first_nonce;
  served.response = serve_asset(
      table, kPolicy, target, [&] { return next++; },
      [&](std::string_view line) { served.misses.emplace_back(line); });
  return served;
}

TEST(ServeAsset, RequestPathsAreStrippedAndDecoded) {
  // Everything from the first "?" or "#" is cut before decoding, which is why "%3f" survives as a
  // question mark in the path. One trailing slash goes, so "/docs//" keeps one and "/" becomes
  // empty. A percent sign without two hex digits behind it stays as it is.
  const struct {
    const char* target;
    const char* path;
  } cases[] = {
      {"/tray_menu.html?v=2", "/tray_menu.html"},
      {"tray_menu.html?v=2#top", "tray_menu.html"},
      {"/a/#x?y", "/a"},
      {"/docs/", "/docs"},
      {"/docs//", "/docs/"},
      {"/", ""},
      {"", ""},
      {"/%2Ftmp%2Fin.png", "//tmp/in.png"},
      {"/a%20b%3f", "/a b?"},
      {"/bad%2", "/bad%2"},
      {"/bad%zz%", "/bad%zz%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(asset_request_path(c.target), c.path) << c.target;
}

// The order is the path itself, the path with ".html", the path with "/index.html", then the main
// page. Each failed step reports one line that names the next candidate: "/docs/" is tried as docs
// and docs.html before docs/index.html is found, which makes two lines. An empty path goes to the
// main page without a report.
TEST(ServeAsset, FallsBackThroughHtmlAndIndexToTheMainPage) {
  const FixtureTable fixture = pages();
  const auto table = fixture.table();
  const struct {
    const char* target;
    const char* path;
    std::vector<std::string> misses;
  } cases[] = {
      {"/", "/index.html", {}},
      {"", "/index.html", {}},
      {"/tray_menu.html?v=2", "/tray_menu.html", {}},
      {"tray_menu.html?v=2", "/tray_menu.html", {}},
      {"/about", "/about.html", {"Asset `about` not found; fallback to about.html"}},
      {"/docs/",
       "/docs/index.html",
       {"Asset `docs` not found; fallback to docs.html",
        "Asset `docs` not found; fallback to docs/index.html"}},
      {"/missing/thing.png",
       "/index.html",
       {"Asset `missing/thing.png` not found; fallback to missing/thing.png.html",
        "Asset `missing/thing.png` not found; fallback to missing/thing.png/index.html",
        "Asset `missing/thing.png` not found; fallback to index.html"}},
      {"/INDEX.HTML",
       "/index.html",
       {"Asset `INDEX.HTML` not found; fallback to INDEX.HTML.html",
        "Asset `INDEX.HTML` not found; fallback to INDEX.HTML/index.html",
        "Asset `INDEX.HTML` not found; fallback to index.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto served = serve(table, c.target);
    EXPECT_EQ(served.response.path, c.path);
    const std::string original = *table.get(c.path);
    // A page with a style placeholder is sent with a nonce in its place, so its body differs from
    // the stored text and is not compared.
    if (original.find(kStyleNoncePlaceholder) == std::string::npos) {
      EXPECT_EQ(served.response.body, original);
    }
    EXPECT_EQ(served.misses, c.misses);
  }
}

TEST(ServeAsset, OtherFilesGoOutUnchangedWithTheirTypeAndNoPolicy) {
  const FixtureTable fixture = pages();
  const auto table = fixture.table();
  const auto js = serve(table, "/assets/app-12345678.js").response;
  EXPECT_EQ(js.body, "console.log(1)");
  EXPECT_EQ(js.mime_type, "text/javascript");
  // No policy at all, which differs from an empty one; only the pages carry the header.
  EXPECT_EQ(js.content_security_policy, std::nullopt);
  const auto css = serve(table, "/assets/app-12345678.css").response;
  EXPECT_EQ(css.mime_type, "text/css");
  EXPECT_EQ(css.content_security_policy, std::nullopt);
  EXPECT_EQ(serve(table, "/").response.mime_type, "text/html");
}

TEST(ServeAsset, MainPageGetsTheScriptHashesAndNoNonce) {
  const FixtureTable fixture = pages();
  const auto response = serve(fixture.table(), "/").response;
  EXPECT_EQ(response.body, "<main/>");
  // The hashes follow 'self' in script-src. Without a placeholder in the page no nonce is drawn,
  // and style-src stays as it was.
  EXPECT_EQ(response.content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-one' 'sha256-two'; style-src 'self' "
            "'unsafe-inline'");
}

// Counting from 7, the two scripts get 7 and 8 and the style gets 9. In the header the script
// nonces stand before the hashes, and the style nonce ends up in style-src alone.
TEST(ServeAsset, EachPlaceholderGetsItsOwnNonceAndTheHeaderNamesThemInOrder) {
  const FixtureTable fixture = pages();
  const auto response = serve(fixture.table(), "/scripts.html", 7).response;
  EXPECT_EQ(
      response.body,
      "<script nonce=\"7\"></script><script nonce=\"8\"></script><style nonce=\"9\"></style>");
  EXPECT_EQ(response.content_security_policy,
            "default-src 'self'; script-src 'self' 'nonce-7' 'nonce-8' 'sha256-one' 'sha256-two'; "
            "style-src 'self' 'unsafe-inline' 'nonce-9'");
}

TEST(ServeAsset, NoncesAreFreshRandomDecimalsPerResponse) {
  const FixtureTable fixture = pages();
  const auto table = fixture.table();
  const std::regex form("<style nonce=\"([0-9]+)\"></style>");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // Called without the counter and the recorder, so the nonces come from the default source.
    const auto response = serve_asset(table, kPolicy, "/tray_menu.html?v=2");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(response.body, match, form)) << response.body;
    const std::string nonce = match[1];
    EXPECT_NE(response.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-" +
                                                     nonce + "'"),
              std::string::npos);
    seen.insert(nonce);
  }
  // The set drops repeats, so it reaches 20 only if no two responses shared a nonce.
  EXPECT_EQ(seen.size(), 20u);
}

// The last fallback is "/index.html"; when the table lacks that too, there is nothing left to
// serve and the call throws.
TEST(ServeAsset, ATableWithoutMainPageFails) {
  FixtureTable fixture({{"/a.js", "x"}}, {}, {});
  EXPECT_THROW(serve(fixture.table(), "/nothing"), Error);
}

}  // namespace
}  // namespace tw
