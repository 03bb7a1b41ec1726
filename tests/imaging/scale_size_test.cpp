/*
 * Checks the size calculation for downscaling by calling it directly on plain numbers, so no image
 * is loaded or resized. One test compares it with a table of hand-worked sizes, including the
 * roundings that are easiest to get wrong. The other sweeps a grid of sizes and limits and checks
 * only bounds that must hold for each result. In both, an empty result means that the picture
 * keeps its size.
 */
#include "imaging/scale_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tw {
namespace {

struct SizeCase {
  const char* what;
  std::uint32_t width;
  std::uint32_t height;
  // In order: long edge, width, height, with {} for a limit not set. {2000, 1000, 600} on
  // 4000x3000 gives the factors 0.5, 0.25 and 0.2, and 0.2 makes 800x600.
  ScaleLimits limits;
  // Empty also when a limit applies but rounding gives the source size back, as for 1x1 under zero
  // limits.
  std::optional<ScaledSize> expected;
};

constexpr auto kNone = std::nullopt;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Sides are rounded once, then the smaller ratio of rounded to source side is applied and rounded
// again. 1001x1000 to edge 1000 gives 1000 and 999; the height's 0.999 is smaller, and 1001 x
// 0.999 = 999.999 rounds to 1000.
TEST(ScaleSize, FollowsTheFactorAndBothRoundings) {
  const SizeCase cases[] = {
      {"photo by its long edge", 4000, 3000, {1000, {}, {}}, ScaledSize{1000, 750}},
      {"portrait by its long edge", 3000, 4000, {1000, {}, {}}, ScaledSize{750, 1000}},
      {"width limit above the width", 4000, 3000, {{}, 5000, {}}, kNone},
      {"edge equal to the long side", 4000, 3000, {4000, {}, {}}, kNone},
      {"height limit only", 4000, 3000, {{}, {}, 300}, ScaledSize{400, 300}},
      {"the smallest factor wins", 4000, 3000, {2000, 1000, 600}, ScaledSize{800, 600}},
      {"limits that do not apply are ignored",
       4000,
       3000,
       {{}, 8000, 1500},
       ScaledSize{2000, 1500}},
      {"1x1 under any limit", 1, 1, {1, 1, 1}, kNone},
      {"1x1 with zero limits stays 1x1", 1, 1, {0, 0, 0}, kNone},
      {"zero limit keeps one pixel", 640, 480, {0, {}, {}}, ScaledSize{1, 1}},
      {"odd sizes", 999, 777, {500, {}, {}}, ScaledSize{500, 389}},
      {"odd sizes by height", 333, 555, {{}, {}, 100}, ScaledSize{60, 100}},
      {"extreme wide: short side kept at 1", 10000, 1, {100, {}, {}}, ScaledSize{100, 1}},
      {"extreme tall: short side kept at 1", 3, 90000, {{}, {}, 9}, ScaledSize{1, 9}},
      {"extreme wide: 1.5 pixels round up", 10000, 3, {{}, 5000, {}}, ScaledSize{5000, 2}},
      {"factor just below 1", 1001, 1000, {1000, {}, {}}, ScaledSize{1000, 999}},
      {"factor just below 1, thin", 2001, 3, {{}, 2000, {}}, ScaledSize{2000, 3}},
      {"factor just below 1, long side", 100000, 3, {99999, {}, {}}, ScaledSize{99999, 3}},
      // 2^24 + 1 is 2^24 in single precision, so the factor comes out as exactly 1.
      {"factor that single precision makes 1", 16'777'217, 1, {16'777'216, {}, {}}, kNone},
      // 5 x 0.5 = 2.5 rounds away from zero to 3; the ratio then stays 0.5 and 2.5 -> 3 again.
      {"half rounds away from zero", 10, 5, {{}, 5, {}}, ScaledSize{5, 3}},
      // The factor 1500/2200 in single precision gives 11 x f = 7.5000002 -> 8, so the ratio
      // stays the width's; in double precision 7.4999999 -> 7 would give 1400 x 7.
      {"single-precision factor", 2200, 11, {1500, {}, {}}, ScaledSize{1500, 7}},
      {"single-precision factor, other sizes", 2664, 333, {500, {}, {}}, ScaledSize{500, 62}},
      {"largest sides", kMax, kMax, {1000, {}, {}}, ScaledSize{1000, 1000}},
      {"no limits at all", 4000, 3000, {}, kNone},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = scale_size(c.width, c.height, c.limits);
    // Must be an ASSERT: it ends the test before an empty `expected` could be dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->width, c.expected->width);
      EXPECT_EQ(got->height, c.expected->height);
    }
  }
}

// Whatever the sizes, the result never grows a side and keeps at least one pixel.
TEST(ScaleSize, NeverEnlargesNorEmpties) {
  // Sizes and edges include neighbours such as 4095, 4096 and 4097, where a factor close to 1
  // could round a side upwards.
  for (std::uint32_t w : {1u, 2u, 3u, 7u, 640u, 4095u, 65537u})
    for (std::uint32_t h : {1u, 2u, 5u, 480u, 4097u})
      for (std::uint32_t edge : {0u, 1u, 2u, 3u, 100u, 4096u}) {
        const auto got = scale_size(w, h, {edge, {}, {}});
        if (!got) continue;
        EXPECT_GE(got->width, 1u);
        EXPECT_GE(got->height, 1u);
        EXPECT_LE(got->width, w);
        EXPECT_LE(got->height, h);
        // One changed side is enough: 10000x1 to edge 100 becomes 100x1, its height already at the
        // minimum.
        EXPECT_TRUE(got->width != w || got->height != h) << w << "x" << h << " edge " << edge;
      }
}

}  // namespace
}  // namespace tw
