/*
 * Checks the shortest decimal text of floating-point values against tables of value and expected
 * text. The text is written out without an exponent, however large or small the value, and a whole
 * number gets no point.
 */
#include "base/number_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

TEST(ShortestDecimal, Double) {
  struct Case {
    double value;
    // A std::string, as the row for 1e301 builds its text at run time.
    std::string text;
  };
  const Case cases[] = {
      {2.0, "2"},
      {0.5, "0.5"},
      {-1.25, "-1.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000"},
      {1e301, "1" + std::string(301, '0')},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortest_decimal(c.value), c.text) << c.value;
}

TEST(ShortestDecimal, FloatUsesSinglePrecisionDigits) {
  struct Case {
    float value;
    const char* text;
  };
  // 1e-45f is stored as the smallest float above zero, about 1.4e-45; the single digit 1 is enough
  // to tell it from its neighbours.
  const Case cases[] = {
      {2.0f, "2"},
      {1.5f, "1.5"},
      {0.1f, "0.1"},  // the double of 0.1f would print 0.10000000149011612
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {1e-45f, "0.000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortest_decimal(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace tw
