#include "app/tray/icon_pixmap.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(IconPixmap, RgbaRowsWithPaddingBecomeArgbInNetworkOrder) {
  // Two pixels a row, two rows, each row padded to 12 bytes.
  const std::uint8_t rgba[] = {1, 2,  3,  4,  5,  6,  7,  8,   0xEE, 0xEE, 0xEE, 0xEE,
                               9, 10, 11, 12, 13, 14, 15, 255, 0xEE, 0xEE, 0xEE, 0xEE};
  const ArgbPixmap p = argb_pixmap(rgba, 2, 2, 12);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.argb,
            (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 255, 13, 14, 15}));
  EXPECT_TRUE(argb_pixmap(rgba, 0, 2, 12).argb.empty());
}

}  // namespace
}  // namespace tw
