#include "imaging/orientation.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tw {
namespace {

// A 3x2 picture whose six pixels are told apart by a letter:
//   A B C
//   D E F
// Each pixel of `layout` is filled with bytes derived from its letter, so every byte of every
// pixel is checked, not only the first.
DecodedImage lettered(PixelLayout layout, const std::string& rows, std::uint32_t width,
                      std::uint32_t height) {
  DecodedImage image = allocate_image(width, height, layout);
  const std::size_t size = bytes_per_pixel(layout);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t b = 0; b < size; ++b)
      image.pixels[i * size + b] = static_cast<std::uint8_t>(rows[i] * 7 + b);
  return image;
}

TEST(Orientation, MovesEveryPixelWhereTheOrientationSays) {
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width;
    std::uint32_t height;
    std::string rows;  // the expected result, row after row
  };
  const Case cases[] = {
      {0, 3, 2, "ABCDEF"}, {1, 3, 2, "ABCDEF"}, {2, 3, 2, "CBAFED"}, {3, 3, 2, "FEDCBA"},
      {4, 3, 2, "DEFABC"}, {5, 2, 3, "ADBECF"}, {6, 2, 3, "DAEBFC"}, {7, 2, 3, "FCEBDA"},
      {8, 2, 3, "CFBEAD"}, {9, 3, 2, "ABCDEF"},
  };
  for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::Rgba32F}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << ", "
                                        << bytes_per_pixel(layout) << "-byte pixels");
      const DecodedImage result =
          apply_orientation(lettered(layout, "ABCDEF", 3, 2), c.orientation);
      const DecodedImage expected = lettered(layout, c.rows, c.width, c.height);
      EXPECT_EQ(result.width, c.width);
      EXPECT_EQ(result.height, c.height);
      EXPECT_EQ(result.layout, layout);
      EXPECT_EQ(result.pixels, expected.pixels);
    }
  }
}

// Quarter turns walk the source in tiles; a picture larger than a tile and of odd size checks
// the tile edges against the plain definition.
TEST(Orientation, LargePicturesMatchThePixelMapping) {
  const std::uint32_t w = 131, h = 70;
  DecodedImage image = allocate_image(w, h, PixelLayout::Rgb16);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  const std::size_t px = bytes_per_pixel(image.layout);
  for (std::uint16_t orientation = 2; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const DecodedImage out = apply_orientation(image, orientation);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint32_t nx = x, ny = y;
        switch (orientation) {
          case 2:
            nx = w - 1 - x;
            break;
          case 3:
            nx = w - 1 - x, ny = h - 1 - y;
            break;
          case 4:
            ny = h - 1 - y;
            break;
          case 5:
            nx = y, ny = x;
            break;
          case 6:
            nx = h - 1 - y, ny = x;
            break;
          case 7:
            nx = h - 1 - y, ny = w - 1 - x;
            break;
          case 8:
            nx = y, ny = w - 1 - x;
            break;
        }
        ASSERT_EQ(std::memcmp(out.pixels.data() + (std::size_t{ny} * out.width + nx) * px,
                              image.pixels.data() + (std::size_t{y} * w + x) * px, px),
                  0)
            << "pixel " << x << "," << y;
      }
    }
  }
}

TEST(Orientation, OnePixelIsUnchangedByEveryValue) {
  for (std::uint16_t orientation = 0; orientation <= 9; ++orientation) {
    DecodedImage image = allocate_image(1, 1, PixelLayout::Rgb8);
    image.pixels = {1, 2, 3};
    const DecodedImage out = apply_orientation(image, orientation);
    EXPECT_EQ(out.width, 1u);
    EXPECT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels, (PixelBytes{1, 2, 3}));
  }
}

}  // namespace
}  // namespace tw
