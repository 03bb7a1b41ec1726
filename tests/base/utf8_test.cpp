/*
 * Checks UTF-8 decoding at the edges of what each sequence length may hold. One table drives both
 * the validity check and next_code_point, which gives a code point or nothing and moves the
 * position it was handed.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  // For a refused sequence, the length of the refused part: 1 where the second byte cannot follow
  // the lead, 2 for E2 82, which only lacks its third byte.
  std::size_t first_unit;  // bytes next_code_point takes at the start
};

// The shortest form rule and the edges of each sequence length.
TEST(Utf8, RefusesOverlongsSurrogatesAndValuesPastTheLast) {
  const Utf8Case cases[] = {
      {"ascii", "a", true, 1},
      {"2-byte lowest", "\xC2\x80", true, 2},
      {"2-byte overlong", "\xC1\xBF", false, 1},
      {"2-byte overlong of NUL", "\xC0\x80", false, 1},
      {"3-byte lowest", "\xE0\xA0\x80", true, 3},
      {"3-byte overlong", "\xE0\x9F\xBF", false, 1},
      {"3-byte overlong of NUL", "\xE0\x80\x80", false, 1},
      {"last before the surrogates", "\xED\x9F\xBF", true, 3},
      {"surrogate", "\xED\xA0\x80", false, 1},
      {"3-byte highest", "\xEF\xBF\xBF", true, 3},
      {"4-byte lowest", "\xF0\x90\x80\x80", true, 4},
      {"4-byte overlong", "\xF0\x8F\xBF\xBF", false, 1},
      {"4-byte overlong of NUL", "\xF0\x80\x80\x80", false, 1},
      {"last code point", "\xF4\x8F\xBF\xBF", true, 4},
      {"past the last", "\xF4\x90\x80\x80", false, 1},
      {"lead past F4", "\xF5\x80\x80\x80", false, 1},
      {"truncated 3-byte", "\xE2\x82", false, 2},
      {"lone continuation", "\x80", false, 1},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // Neighbours must not change the verdict: the space after a truncated sequence is not taken
    // for its missing byte.
    EXPECT_EQ(is_valid_utf8("ok " + c.bytes + " ok"), c.valid);
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(c.bytes, pos).has_value(), c.valid);
    // The position moves on after a refusal too, so a loop over bad bytes does not stand still.
    EXPECT_EQ(pos, c.first_unit);
  }
  // Each refused unit becomes one U+FFFD.
  EXPECT_EQ(to_text_lossy("a\xE0\x80\x80z"), "a\uFFFD\uFFFD\uFFFDz");
  // 8F cannot follow F0, so no two of these bytes form one unit.
  EXPECT_EQ(to_text_lossy("\xF0\x8F\xBF\xBF"), "\uFFFD\uFFFD\uFFFD\uFFFD");
}

}  // namespace
}  // namespace tw
