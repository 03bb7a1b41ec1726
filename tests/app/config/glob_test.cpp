/*
 * Runs glob_match() over a table of patterns and texts, where a pattern has to cover the text from
 * end to end and case counts.
 */
#include "app/config/glob.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tw {
namespace {

TEST(Glob, MatchesTheWholeText) {
  // A star may stand for nothing and also crosses slashes, whereas a question mark needs one
  // character: "a?c" refuses "ac".
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"a*c", "abbbc", true},
      {"a*c", "abbbcd", false},
      {"a*b*c", "axxbyybzc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"/x/**", "/x/y/z.png", true},
      {"/x/**", "/xy/z.png", false},
      {"*b", "bab", true},
      {"*a", "bab", false},
      {"https://*", "https://", true},
      {"*", "*", true},
      {"a*", "b*", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace tw
