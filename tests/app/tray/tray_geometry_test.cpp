/*
 * Drives the tray menu's placement and sizing arithmetic from tables, with no window or display
 * involved. Placement takes the cursor, an optional monitor and an optional physical menu size and
 * yields the top-left pixel. Resizing yields a new top that holds the bottom edge, or nothing when
 * the height hardly changes. Requested sizes are bounded or refused by a separate function.
 */
#include "app/tray/tray_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tw {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
const MonitorArea kScreen{0, 0, 1280, 800, 1};
// Logical size, the fallback for a case without an outer size: at scale 1.5 it counts as 315 x
// 210.
const PixelSize kMenu{210, 140};

TEST(TrayMenuPlacement, Table) {
  struct Case {
    std::string name;
    double x, y;
    std::optional<MonitorArea> monitor;
    std::optional<PixelSize> outer;
    PixelPoint expected;
  };
  // A menu that crosses the right edge is set 4 pixels inside it: 1280 - 210 - 4 = 1066. One that
  // enters the 48-pixel bottom margin flips above the cursor with a gap of 8: 603 + 150 = 753 is
  // past 752, so 603 - 150 - 8 = 445. The margin grows with the scale but the two gaps do not:
  // 1920 - 315 - 4 = 1601 and 1150 - 210 - 8 = 932.
  const std::vector<Case> cases = {
      {"room on both sides", 300, 200, kScreen, PixelSize{210, 150}, {300, 200}},
      {"right edge", 1200, 200, kScreen, PixelSize{210, 150}, {1066, 200}},
      {"right edge met exactly", 1070, 200, kScreen, PixelSize{210, 150}, {1070, 200}},
      {"bottom edge", 300, 700, kScreen, PixelSize{210, 150}, {300, 542}},
      {"bottom margin met exactly", 300, 602, kScreen, PixelSize{210, 150}, {300, 602}},
      {"one pixel into the bottom margin", 300, 603, kScreen, PixelSize{210, 150}, {300, 445}},
      {"bottom-right corner", 1270, 790, kScreen, PixelSize{210, 140}, {1066, 642}},
      {"scale 1.5 without a size counts 315 x 210",
       1900,
       1150,
       MonitorArea{0, 0, 1920, 1200, 1.5},
       std::nullopt,
       {1601, 932}},
      {"scale 1.5: the bottom margin is 72 pixels",
       100,
       918,
       MonitorArea{0, 0, 1920, 1200, 1.5},
       std::nullopt,
       {100, 918}},
      {"scale 1.5: inside the 72-pixel margin, though clear of 48",
       100,
       930,
       MonitorArea{0, 0, 1920, 1200, 1.5},
       std::nullopt,
       {100, 712}},
      {"second monitor to the right",
       3100,
       500,
       MonitorArea{1280, 0, 1920, 1080, 1},
       PixelSize{210, 150},
       {2986, 500}},
      {"no monitor: at the cursor", 1270, 790, std::nullopt, PixelSize{210, 150}, {1270, 790}},
      {"a menu wider than the monitor may reach past its left edge",
       100,
       30,
       kScreen,
       PixelSize{4000, 150},
       {-2724, 30}},
      {"fractions are cut", 300.9, 200.99, kScreen, PixelSize{210, 150}, {300, 200}},
      {"beyond 32 bits without a monitor", 3e10, -3e10, std::nullopt, std::nullopt, {kMax, kMin}},
      {"not a number", std::nan(""), 10, std::nullopt, std::nullopt, {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelPoint at = place_tray_menu(c.x, c.y, c.monitor, c.outer, kMenu);
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
  }
}

TEST(TrayMenuResize, KeepsTheBottomEdgeUnlessTheChangeIsWithinHalfAPixel) {
  struct Case {
    std::string name;
    double old_height, new_height, scale, top;
    std::optional<std::int32_t> expected;
  };
  // The old height is physical and the new one logical: at scale 2, 150 becomes 300, 20 more than
  // 280, so the top goes from 500 to 480. A change of 0.6 returns a top even though 632.6 is cut
  // to the same 632; nullopt is kept for "no change".
  const std::vector<Case> cases = {
      {"same height", 150, 150, 1, 632, std::nullopt},
      {"taller moves up by the difference", 140, 150, 1, 642, 632},
      {"shorter moves down", 150, 120, 1, 632, 662},
      {"half a pixel is no change", 150, 149.5, 1, 632, std::nullopt},
      {"a little more than half a pixel moves", 150, 149.4, 1, 632, 632},
      {"scale 2 counts physical pixels", 280, 150, 2, 500, 480},
      {"the target is cut to 32 bits", 10, 1, 1, 2147483647.0, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_bottom_edge(c.old_height, c.new_height, c.scale, c.top), c.expected);
  }
}

TEST(TrayMenuResize, SizeIsFiniteAndHeldWithinBounds) {
  struct Case {
    double width, height;
    PixelSize expected;
  };
  for (const Case& c : std::vector<Case>{{210, 150, {210, 150}},
                                         {210.5, 150.25, {210.5, 150.25}},
                                         {0, -5, {1, 1}},
                                         {5000, 1e300, {4096, 4096}}}) {
    const PixelSize size = checked_menu_size(c.width, c.height);
    EXPECT_EQ(size.width, c.expected.width) << c.width;
    EXPECT_EQ(size.height, c.expected.height) << c.height;
  }
  const double inf = std::numeric_limits<double>::infinity();
  // 1e300 is finite and held to 4096, whereas infinity and NaN are refused instead of being
  // clamped.
  for (const auto& [w, h] : std::vector<std::pair<double, double>>{
           {std::nan(""), 150}, {210, std::nan("")}, {inf, 150}, {210, -inf}})
    EXPECT_THROW(checked_menu_size(w, h), Error) << w << " x " << h;
}

}  // namespace
}  // namespace tw
