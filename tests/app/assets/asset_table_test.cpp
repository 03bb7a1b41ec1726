/*
 * Runs the Brotli decoder and the table lookup over streams compressed inside the test. The
 * decoder tests compress content, decode it and compare, then offer damaged streams, which must
 * come back as an empty optional. The table tests fill a FixtureTable first and then take a table
 * from it.
 */
#include "app/assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <utility>

#include "app/assets/brotli_decode.hpp"
#include "tests/app/assets/fixture_table.hpp"

namespace tw {
namespace {

using test::brotli;
using test::FixtureTable;

// The seed is fixed, so each call restarts the same sequence: the 4095 bytes are a prefix of the
// 4096.
std::string random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(rng());
  return s;
}

TEST(BrotliDecode, DecodesStreamsAcrossManyStepsAndNone) {
  // Random bytes barely compress, so those streams are about as long as their content, while
  // 100000 equal bytes give a tiny stream with a long output.
  for (const std::string& content : {std::string(), std::string("a"), std::string(100000, 'x'),
                                     random_bytes(4095), random_bytes(4096), random_bytes(20000)}) {
    SCOPED_TRACE(content.size());
    const auto decoded = brotli_decode(brotli(content));
    ASSERT_TRUE(decoded.has_value());
    // Compared inside EXPECT_TRUE, so a mismatch does not print up to 100000 bytes.
    EXPECT_TRUE(*decoded == content);
  }
}

TEST(BrotliDecode, RefusesWhatIsNotExactlyOneStream) {
  const auto good = brotli(random_bytes(10000));
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<unsigned char> garbage{'h', 'e', 'l', 'l', 'o'};
  // Brotli carries no checksum, so only damage to its structure is detectable.
  EXPECT_FALSE(brotli_decode(truncated).has_value());
  EXPECT_FALSE(brotli_decode(trailing).has_value());
  EXPECT_FALSE(brotli_decode(garbage).has_value());
  // No input at all is refused, unlike the stream of an empty string, which decodes to an empty
  // string.
  EXPECT_FALSE(brotli_decode({}).has_value());
}

TEST(AssetTable, LooksPathsUpExactlyAndDecodesEachTime) {
  FixtureTable fixture({{"/index.html", "<p>main</p>"}, {"/a.js", "js"}}, {}, {});
  // These bytes are no valid stream: get() answers as for a missing path, yet files() still counts
  // the entry.
  fixture.add_raw("/broken.js", {1, 2, 3});
  const auto table = fixture.table();
  EXPECT_EQ(table.get("/index.html"), "<p>main</p>");
  EXPECT_EQ(table.get("/index.html"), "<p>main</p>");
  for (const char* miss :
       {"/INDEX.HTML", "index.html", "/index.html/", "/index.htm", "/index.html ", "", "/"})
    EXPECT_EQ(table.get(miss), std::nullopt) << miss;
  EXPECT_EQ(table.get("/broken.js"), std::nullopt);
  ASSERT_EQ(table.files().size(), 3u);
  EXPECT_EQ(table.files()[1].path, "/a.js");
}

TEST(AssetTable, PageHashesFollowTheGlobalOnes) {
  // The fixture gives its page no hashes of its own, so a listed page and an unknown one yield the
  // same two.
  FixtureTable fixture({}, {"'sha256-a'", "'sha256-b'"}, {"/index.html"});
  const auto table = fixture.table();
  const std::vector<std::string> global{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(table.script_hashes("/index.html"), global);
  EXPECT_EQ(table.script_hashes("/nothing.html"), global);
}

}  // namespace
}  // namespace tw
