/*
 * Pins down which texts parse as a version and how parsed versions compare, following the rules of
 * Semantic Versioning. The first test needs only whether parse_version gives a value; the second
 * compares the values themselves, on which the updater's choice of newer releases rests.
 */
#include "app/update/version.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace tw {
namespace {

// Numbers may go up to 18446744073709551615, the largest 64-bit value; one more is refused instead
// of wrapping round to 0. Leading zeros are refused in numbers and in numeric pre-release parts
// such as "-01", while a lone 0 is fine. Surrounding spaces or a newline are not trimmed.
TEST(Version, OnlyTheStrictFormIsAVersion) {
  for (const char* good :
       {"0.9.7", "1.2.3", "10.20.30", "1.2.3-beta", "1.2.3-rc.1", "1.2.3-0.a-b", "1.2.3+build.7",
        "1.2.3-beta+exp.sha.5114f85", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_version(good)) << good;
  for (const char* bad : {"",
                          "1",
                          "1.2",
                          "01.2",
                          "01.2.3",
                          "1.02.3",
                          "1.2.03",
                          "1.2.3.4",
                          "v1.2.3",
                          " 1.2.3",
                          "1.2.3 ",
                          "1..3",
                          "1.2.",
                          "-1.2.3",
                          "1.2.3-",
                          "1.2.3-beta..1",
                          "1.2.3-01",
                          "1.2.3+",
                          "1.2.3-be ta",
                          "1.2.3-βeta",
                          "18446744073709551616.0.0",
                          "1.2.3\n",
                          "+1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(Version, PrecedenceOrder) {
  // Each is below the next.
  const char* ascending[] = {"0.9.6",
                             "0.9.7",
                             "0.9.10",
                             "0.10.0",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.1.0",
                             "2.0.0",
                             "10.0.0"};
  // Compares neighbours only: 16 entries give 15 pairs.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto low = parse_version(ascending[i]);
    const auto high = parse_version(ascending[i + 1]);
    // Stops here if either fails to parse, since the lines below dereference both.
    ASSERT_TRUE(low && high);
    EXPECT_LT(*low, *high);
    EXPECT_GT(*high, *low);
  }
  // Build metadata plays no part.
  EXPECT_EQ(*parse_version("1.2.3+a"), *parse_version("1.2.3+b"));
  // Dropping the build part must leave the pre-release part in place.
  EXPECT_EQ(*parse_version("1.2.3-rc.1+a"), *parse_version("1.2.3-rc.1"));
}

}  // namespace
}  // namespace tw
