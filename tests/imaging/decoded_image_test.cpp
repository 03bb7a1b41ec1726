#include "imaging/decoded_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace tw {
namespace {

TEST(DecodedImageSize, RefusesOnlyPicturesLargerThanTheLimit) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    PixelLayout layout;
    bool allowed;
  };
  const Case cases[] = {
      {16384, 8192, PixelLayout::Rgba8, true},  // exactly 536,870,912 bytes
      {16384, 8193, PixelLayout::Rgba8, false},
      {12000, 12000, PixelLayout::Rgba8, false},  // 576,000,000 bytes
      {12000, 12000, PixelLayout::L8, true},
      {23170, 23170, PixelLayout::L8, true},
      {23171, 23171, PixelLayout::L8, false},
      {178956970, 1, PixelLayout::Rgb8, true},   // 536,870,910 bytes
      {178956971, 1, PixelLayout::Rgb8, false},  // 536,870,913 bytes
      {8192, 8192, PixelLayout::Rgba16, true},
      {8192, 4096, PixelLayout::Rgba32F, true},
      {8192, 4097, PixelLayout::Rgba32F, false},
      {0xFFFFFFFF, 0xFFFFFFFF, PixelLayout::Rgba32F, false},  // the product does not wrap
      // Rows narrower than 256 bytes count as 256: at most 2,097,152 of them.
      {1, 2097152, PixelLayout::L8, true},
      {1, 2097153, PixelLayout::L8, false},
      {64, 2097152, PixelLayout::Rgba8, true},
      {63, 2097153, PixelLayout::Rgba8, false},
      {65, 2097153, PixelLayout::Rgba8, false},  // too large as it is
      {85, 2097153, PixelLayout::Rgb8, false},   // 255-byte rows
      {4096, 131072, PixelLayout::L8, true},
      {1, 400000000, PixelLayout::L8, false},
      {1, 130000000, PixelLayout::Rgba8, false},
      {0, 0xFFFFFFFF, PixelLayout::Rgba32F, false},  // rows of nothing still cost
      {0, 2097152, PixelLayout::Rgba32F, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " with "
                                      << bytes_per_pixel(c.layout) << "-byte pixels");
    if (c.allowed) {
      EXPECT_NO_THROW(check_decoded_size(c.width, c.height, c.layout));
    } else {
      EXPECT_THROW(check_decoded_size(c.width, c.height, c.layout), Error);
    }
  }
}

TEST(DecodedImageSize, SaysWhetherThePixelsOrTheRowsAreTooMany) {
  const auto refusal = [](std::uint32_t width, std::uint32_t height) {
    try {
      check_decoded_size(width, height, PixelLayout::L8);
    } catch (const Error& e) {
      return e.full();
    }
    return std::string("allowed");
  };
  EXPECT_EQ(refusal(23171, 23171),
            "decoded image too large: 23171x23171 needs more than 536870912 bytes");
  EXPECT_EQ(refusal(1, 400000000),
            "decoded image has too many rows: 1x400000000 counts each row as at least 256 bytes, "
            "more than 536870912 in all");
}

// allocate_image promises zeroes even where the allocator hands back memory that held other
// bytes (a freed buffer of the same size, or the sanitizer's fill); the overwrite variant only
// promises the size and the same refusal of pictures too large.
TEST(AllocateImage, ZeroFilledUnlessForOverwrite) {
  for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgb8, PixelLayout::Rgba16}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::size_t size = 37 * 11 * bytes_per_pixel(layout);
    {
      PixelBytes used(size, 0xAB);
      EXPECT_EQ(used[size - 1], 0xAB);
    }
    const DecodedImage zeroed = allocate_image(37, 11, layout);
    ASSERT_EQ(zeroed.pixels.size(), size);
    EXPECT_EQ(std::count(zeroed.pixels.begin(), zeroed.pixels.end(), 0),
              static_cast<std::ptrdiff_t>(size));

    const DecodedImage raw = allocate_image_for_overwrite(37, 11, layout);
    EXPECT_EQ(raw.width, 37u);
    EXPECT_EQ(raw.height, 11u);
    EXPECT_EQ(raw.layout, layout);
    EXPECT_EQ(raw.pixels.size(), size);
  }
  EXPECT_THROW(allocate_image_for_overwrite(16384, 8193, PixelLayout::Rgba8), Error);
}

}  // namespace
}  // namespace tw
