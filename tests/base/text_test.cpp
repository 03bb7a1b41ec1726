/*
 * Checks the helpers for file names and text: splitting a name at its extension, trimming,
 * replacing bad UTF-8 and lower-casing. Tables hold the edge cases, among them input that is not
 * valid UTF-8.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "base/file_name.hpp"
#include "base/utf8.hpp"

namespace tw {
namespace {

TEST(FileName, StemAndExtensionRule) {
  struct Case {
    std::string_view name, stem;
    // nullopt is a name without an extension; an empty one is a name that ends in a dot.
    std::optional<std::string_view> ext;
  };
  // The last dot splits the name unless it is the first character; ".." is an exception and stays
  // whole. So "..x" splits at its second dot into "." and "x".
  const Case cases[] = {
      {"photo.JPG", "photo", "JPG"},
      {"archive.tar.gz", "archive.tar", "gz"},
      {"name.", "name", ""},
      {".hidden", ".hidden", std::nullopt},
      {"..", "..", std::nullopt},
      {".", ".", std::nullopt},
      {"README", "README", std::nullopt},
      {"..x", ".", "x"},
      {"a..", "a.", ""},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = split_file_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension, c.ext) << c.name;
  }
  EXPECT_EQ(with_extension("photo.jpg", "webp"), "photo.webp");
  EXPECT_EQ(with_extension(".hidden", "webp"), ".hidden.webp");
  EXPECT_EQ(with_extension("name.", "avif"), "name.avif");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, out;
  };
  // U+200B is not white space in Unicode, and a bad byte such as FF ends the trimming, so the
  // spaces inside it stay.
  const Case cases[] = {
      {"  Canon \t\n", "Canon"},
      {"\u00A0Nikon\u3000", "Nikon"},
      {"\u2028\u2029\u0085x\u202F\u205F\u1680", "x"},
      {"\u2000\u200Ay z\u2009", "y z"},
      {"\u200Bzero-width is not space\u200B", "\u200Bzero-width is not space\u200B"},
      {"   ", ""},
      {"", ""},
      {"\xFF a \xFF", "\xFF a \xFF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, LossyConversionReplacesMaximalSubparts) {
  struct Case {
    std::string_view in, out;
  };
  // E2 82 could still become a character, so it is replaced as one unit. A0 can never follow ED,
  // so each byte of ED A0 80 is replaced alone. Some literals are split because a hex escape would
  // take a following "b" or "A" as another digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\uFFFDb"},
      {"\xE2\x82", "\uFFFD"},  // truncated three-byte sequence: one replacement
      {"\xE2\x82"
       "A",
       "\uFFFDA"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text_lossy(c.in), c.out);
    // Valid text comes out unchanged and each bad row changes, so comparing the two columns gives
    // the expected validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, LowerCasesUnicode) {
  EXPECT_EQ(to_lower("JPG"), "jpg");
  EXPECT_EQ(to_lower("\xC3\x84PFEL"), "\xC3\xA4pfel");                          // Ä
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
  EXPECT_EQ(ascii_lower("\xC3\x84JPG"), "\xC3\x84jpg");
}

}  // namespace
}  // namespace tw
