/*
 * Pins down the order in which `search_quality` tries qualities, using fake encoders that note the
 * quality they are called with and return a buffer of a chosen size. The search starts at the
 * requested quality, goes down by 5 while the result is over the limit, and stops at 40. The last
 * attempt is what it returns, even if that is still too large. An exception from the encoder ends
 * the search and reaches the caller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "imaging/encode.hpp"

namespace tw {
namespace {

using ::testing::ElementsAreArray;

// Builds the expected attempts: from_to(83, 43) gives 83, 78 and so on down to 43, then 40,
// because the next step, 38, would pass below the floor.
std::vector<int> from_to(int first, int last_above_floor, bool floor = true) {
  std::vector<int> out;
  for (int q = first; q >= last_above_floor; q -= 5)
    out.push_back(q);
  if (floor) out.push_back(40);
  return out;
}

TEST(QualitySearch, LowersTheQualityUntilTheFileFits) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    const char* name;
    int quality;
    std::optional<std::uint64_t> max_kb;
    std::size_t (*size_at)(std::uint8_t);  // the fake file size at a quality
    std::vector<int> attempts;
  };
  auto big = [](std::uint8_t) -> std::size_t { return 5000; };
  // The limit counts units of 1024 bytes and is inclusive: 200 allows 204,800. A start at or below
  // 40 gets a single attempt. The limit beyond the range is 2^54, and 2^54 x 1024 = 2^64 would
  // wrap to 0 and make nothing fit, so it must act as a limit that 5000 bytes meet at once.
  const Case cases[] = {
      {"no target", 90, kNone, big, {90}},
      {"never fits from 90", 90, 1, big, from_to(90, 45)},
      {"never fits from 100", 100, 1, big, from_to(100, 45)},
      {"never fits from 83", 83, 1, big, from_to(83, 43)},
      {"41 goes to the floor", 41, 1, big, {41, 40}},
      {"40 is tried once", 40, 1, big, {40}},
      {"30 is tried once", 30, 1, big, {30}},
      {"equal fits",
       90,
       200,
       [](std::uint8_t q) -> std::size_t { return q > 75 ? 300'000 : 204'800; },
       {90, 85, 80, 75}},
      {"one byte over does not fit",
       90,
       200,
       [](std::uint8_t q) -> std::size_t { return q > 70 ? 204'801 : 1000; },
       {90, 85, 80, 75, 70}},
      {"max_kb 0", 90, 0, [](std::uint8_t) -> std::size_t { return 1; }, from_to(90, 45)},
      {"max_kb beyond the 64-bit byte range",
       90,
       std::numeric_limits<std::uint64_t>::max() / 1024 + 1,
       big,
       {90}},
      {"largest max_kb inside the range",
       90,
       std::numeric_limits<std::uint64_t>::max() / 1024,
       big,
       {90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> attempts;
    const SearchResult result =
        search_quality(static_cast<std::uint8_t>(c.quality), c.max_kb, [&](std::uint8_t q) {
          attempts.push_back(q);
          return std::vector<std::uint8_t>(c.size_at(q), 0);
        });
    EXPECT_THAT(attempts, ElementsAreArray(c.attempts));
    EXPECT_EQ(result.quality, c.attempts.back());
    // Quality and bytes must come from the same attempt, the last one.
    EXPECT_EQ(result.bytes.size(), c.size_at(result.quality));
  }
}

TEST(QualitySearch, AnEncodingErrorEndsTheSearchAtOnce) {
  std::vector<int> attempts;
  EXPECT_THROW(search_quality(90, 1,
                              [&](std::uint8_t q) -> std::vector<std::uint8_t> {
                                attempts.push_back(q);
                                // 5000 bytes miss the 1 KB target at 90 and 85, so 80 is reached;
                                // 75 must not be tried after the throw.
                                if (q == 80) throw Error("encoder broke");
                                return std::vector<std::uint8_t>(5000);
                              }),
               Error);
  EXPECT_THAT(attempts, ElementsAreArray({90, 85, 80}));
}

}  // namespace
}  // namespace tw
