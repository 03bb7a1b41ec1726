#include "imaging/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "image_samples.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/fixture_dirs.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::pixel_at;

using test::kDecodeDir;

struct FixtureCase {
  const char* file;
  std::uint32_t width;
  std::uint32_t height;
  PixelLayout layout;
  std::uint32_t x;
  std::uint32_t y;
  std::vector<double> pixel;
  double tolerance = 0;  // lossy formats come back near the colour they were made from
};

std::string describe(PixelLayout layout) {
  return std::to_string(static_cast<int>(layout));
}

TEST(Decode, EveryLibraryFormatKeepsItsLayout) {
  const FixtureCase cases[] = {
      {"rgb.jpg", 16, 8, PixelLayout::Rgb8, 5, 3, {200, 100, 50}, 3},
      {"grey.jpg", 16, 8, PixelLayout::L8, 2, 7, {128}, 1},
      {"cmyk.jpg", 16, 8, PixelLayout::Rgb8, 0, 0, {255, 0, 0}, 3},
      {"rgb8.png", 3, 2, PixelLayout::Rgb8, 2, 1, {255, 0, 255}},
      {"rgba8.png", 3, 2, PixelLayout::Rgba8, 1, 0, {0, 255, 0, 127}},
      {"grey8.png", 3, 2, PixelLayout::L8, 1, 1, {200}},
      {"grey_alpha8.png", 3, 2, PixelLayout::La8, 1, 0, {182, 128}},
      {"grey_trns.png", 3, 2, PixelLayout::La8, 1, 0, {182, 0}},
      {"rgb16.png", 3, 2, PixelLayout::Rgb16, 0, 0, {0x1234, 0, 0}},
      {"rgb16.png", 3, 2, PixelLayout::Rgb16, 2, 1, {65535, 0, 0xABCD}},
      {"grey16.png", 3, 2, PixelLayout::L16, 0, 0, {13936}},
      // A damaged text chunk is dropped; row y is (16y, 255 - 16y, 128).
      {"png_bad_text_crc.png", 16, 16, PixelLayout::Rgb8, 5, 3, {48, 207, 128}},
      {"palette.png", 3, 2, PixelLayout::Rgb8, 0, 1, {255, 255, 0}},
      {"palette_trns.png", 3, 2, PixelLayout::Rgba8, 1, 0, {0, 255, 0, 0}},
      {"opaque.gif", 3, 2, PixelLayout::Rgb8, 1, 1, {0, 255, 255}},
      {"transparent.gif", 3, 2, PixelLayout::Rgba8, 1, 0, {0, 0, 0, 0}},
      {"transparent.gif", 3, 2, PixelLayout::Rgba8, 2, 0, {0, 0, 255, 255}},
      // A 2x1 frame at (1, 2) on a 5x4 screen: the rest of the screen is transparent.
      {"offset.gif", 5, 4, PixelLayout::Rgba8, 2, 2, {255, 0, 0, 255}},
      {"offset.gif", 5, 4, PixelLayout::Rgba8, 0, 0, {0, 0, 0, 0}},
      // Rows stored in four interlaced passes (0, 8 | 4 | 2, 6 | 1, 3, 5, 7, 9), red = 25 x row.
      {"interlaced.gif", 2, 10, PixelLayout::Rgb8, 1, 5, {125, 0, 0}},
      {"interlaced.gif", 2, 10, PixelLayout::Rgb8, 0, 8, {200, 0, 0}},
      {"lossless.webp", 3, 2, PixelLayout::Rgb8, 2, 0, {0, 0, 255}},
      {"lossless_alpha.webp", 3, 2, PixelLayout::Rgba8, 1, 0, {0, 255, 0, 127}},
      {"rgb8.tif", 3, 2, PixelLayout::Rgb8, 1, 1, {0, 255, 255}},
      {"grey8.tif", 3, 2, PixelLayout::L8, 0, 1, {236}},
      {"rgba16.tif", 3, 2, PixelLayout::Rgba16, 0, 0, {0x1234, 0, 0, 65535}},
      {"rgba16.tif", 3, 2, PixelLayout::Rgba16, 1, 0, {0, 65535, 0, 16384}, 1},
      {"float.tif", 3, 2, PixelLayout::Rgb32F, 2, 1, {1, 0, 1}},
      {"tiled.tif", 40, 20, PixelLayout::Rgb16, 39, 0, {65535, 0, 0}},
      {"tiled.tif", 40, 20, PixelLayout::Rgb16, 20, 19, {0, 0, 65535}},
      // Stored with Orientation tags: the rows come back as stored, neither flipped nor turned.
      {"oriented6.tif", 3, 2, PixelLayout::Rgb8, 0, 0, {255, 0, 0}},
      {"palette_oriented3.tif", 3, 2, PixelLayout::Rgb8, 0, 0, {255, 0, 0}},
      {"palette_oriented3.tif", 3, 2, PixelLayout::Rgb8, 2, 1, {255, 0, 255}},
      {"rgb.exr", 3, 2, PixelLayout::Rgb32F, 1, 1, {0, 1, 1}},
      {"rgba.exr", 3, 2, PixelLayout::Rgba32F, 1, 0, {0, 1, 0, 0.498}, 0.001},
      {"luminance.exr", 2, 1, PixelLayout::Rgb32F, 0, 0, {0.5, 0.5, 0.5}, 0.001},
      {"tiled.exr", 3, 2, PixelLayout::Rgb32F, 1, 0, {0, 1, 0}},
      {"tiled.exr", 3, 2, PixelLayout::Rgb32F, 2, 1, {1, 0, 1}},
      {"chroma.exr", 2, 2, PixelLayout::Rgb32F, 1, 1, {1, 1, 1}, 0.01},
      {"chroma.exr", 2, 2, PixelLayout::Rgb32F, 0, 0, {0.25, 0.25, 0.25}, 0.01},
      // Two parts: the first one's pixel.
      {"exr_two_parts.exr", 1, 1, PixelLayout::Rgb32F, 0, 0, {0.5, 0, 0}},
      // A depth channel beside R, G and B is read past.
      {"exr_depth_beside.exr", 3, 2, PixelLayout::Rgb32F, 1, 1, {0, 1, 1}},
      {"exr_depth_beside.exr", 3, 2, PixelLayout::Rgb32F, 2, 0, {0, 0, 1}},
      // 128 parts, the most a file may have.
      {"exr_128_parts.exr", 1, 1, PixelLayout::Rgb32F, 0, 0, {0.5, 0, 0}},
      // Progressive, ten scans: well under the limit on scans.
      {"jpeg_few_scans.jpg", 4096, 4096, PixelLayout::L8, 4095, 4095, {128}},
      {"rgba.qoi", 3, 2, PixelLayout::Rgba8, 1, 0, {0, 255, 0, 128}},
      // Adam7, the pixel at (x, y) being (20x, 20y, 100): from the first pass, the sixth and the
      // seventh.
      {"interlaced.png", 9, 9, PixelLayout::Rgb8, 8, 8, {160, 160, 100}},
      {"interlaced.png", 9, 9, PixelLayout::Rgb8, 5, 2, {100, 40, 100}},
      {"interlaced.png", 9, 9, PixelLayout::Rgb8, 3, 7, {60, 140, 100}},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " at " << c.x << "," << c.y);
    const DecodedImage image = load_oriented_image(kDecodeDir + c.file, 1);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(describe(image.layout), describe(c.layout));
    ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * bytes_per_pixel(c.layout));
    const std::vector<double> pixel = pixel_at(image, c.x, c.y);
    ASSERT_EQ(pixel.size(), c.pixel.size());
    for (std::size_t i = 0; i < pixel.size(); ++i)
      EXPECT_NEAR(pixel[i], c.pixel[i], c.tolerance) << "channel " << i;
  }
}

TEST(Decode, GreyJpegTurnedUprightStaysGrey) {
  const DecodedImage image = load_oriented_image(kDecodeDir + "grey.jpg", 6);
  EXPECT_EQ(image.width, 8u);
  EXPECT_EQ(image.height, 16u);
  EXPECT_EQ(image.layout, PixelLayout::L8);
}

TEST(Decode, TurnsTheDecodedPictureUpright) {
  // rgb8.png holds  red green blue / yellow cyan magenta.
  const DecodedImage image = load_oriented_image(kDecodeDir + "rgb8.png", 6);
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 3u);
  EXPECT_THAT(pixel_at(image, 0, 0), ElementsAre(255, 255, 0));  // the stored bottom-left
  EXPECT_THAT(pixel_at(image, 1, 2), ElementsAre(0, 0, 255));    // the stored top-right
}

Error decode_error(const std::string& path) {
  try {
    load_oriented_image(path, 1);
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error for " << path;
  return Error("none");
}

// libjpeg calls both of these warnings; only the one that loses rows is a failure.
TEST(Decode, CutOffJpegFailsButStrayBytesPass) {
  TempDir dir;
  const std::string jpeg = read_file(kDecodeDir + "rgb.jpg");
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xff\xd9");

  const auto cut = dir.path() / "cut.jpg";
  write_file(cut, jpeg.substr(0, jpeg.size() - 5));  // into the scan data
  const Error e = decode_error(cut.string());
  EXPECT_EQ(e.message(), "Failed to decode: " + cut.string());
  EXPECT_THAT(e.full(), HasSubstr("Premature end"));

  const auto stray = dir.path() / "stray.jpg";
  write_file(stray, jpeg.substr(0, jpeg.size() - 2) + "junk" + "\xff\xd9");
  const DecodedImage image = load_oriented_image(stray, 1);
  EXPECT_EQ(image.width, 16u);
  EXPECT_NEAR(pixel_at(image, 15, 7)[0], 200, 3);
}

TEST(Decode, PicturesOverTheSizeLimitAreRefusedBeforeDecoding) {
  for (const char* file : {"huge.png", "huge.jpg", "huge.gif", "huge.qoi", "huge.tif"}) {
    SCOPED_TRACE(file);
    const Error e = decode_error(kDecodeDir + file);
    EXPECT_EQ(e.message(), "Failed to decode: " + kDecodeDir + file);
    ASSERT_EQ(e.chain().size(), 2u);
    EXPECT_THAT(e.chain()[1], HasSubstr("too large"));
  }
}

// Small files that claim much more than they hold, or hide a bomb where nobody looks: each fails
// as corrupt instead of crashing, filling a picture from nothing or running for minutes.
TEST(Decode, HostileFilesFailAsCorrupt) {
  struct Case {
    const char* file;
    const char* cause;
  };
  const Case cases[] = {
      // Luminance only, 3,211,265 x 1, cut off inside the line offset table.
      {"exr_luminance_cut.exr", ""},
      // 16,646,143 x 2 half RGBA whose two uncompressed lines hold 8 bytes each.
      {"exr_wide_cut.exr", "OpenEXR chunk holds less data than its pixels need"},
      // 4,001 progressive scans of a 4096 x 4096 picture in 190 KB.
      {"jpeg_many_scans.jpg", "JPEG has more than 500 scans"},
      // 11585 x 11585 with the end marker straight after the header.
      {"qoi_empty.qoi", "QOI data cut off"},
      // 3 x 2 with five pixels before the end marker.
      {"qoi_short.qoi", "QOI data cut off"},
      // 16 x 16 behind a zTXt chunk, or an iCCP chunk, of 1 MB that inflates to 1 GiB.
      {"png_ztxt_bomb.png", "reached chunk/cache limits"},
      {"png_iccp_bomb.png", "reached chunk/cache limits"},
      // Whole pixel data behind a wrong IDAT checksum.
      {"png_bad_idat_crc.png", "invalid chunk checksum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Error e = decode_error(kDecodeDir + c.file);
    EXPECT_EQ(e.message(), "Failed to decode: " + kDecodeDir + c.file);
    ASSERT_GE(e.chain().size(), 2u);
    EXPECT_FALSE(e.chain()[1].empty());
    if (*c.cause) {
      EXPECT_EQ(e.chain()[1], c.cause);
    }
  }
}

TEST(Decode, FailuresNameThePath) {
  TempDir dir;
  const std::string missing = (dir.path() / "missing.png").string();
  const Error open = decode_error(missing);
  EXPECT_EQ(open.message(), "Failed to open: " + missing);
  EXPECT_EQ(open.code(), std::errc::no_such_file_or_directory);

  struct Case {
    const char* name;
    std::string content;
    const char* cause;
  };
  const Case cases[] = {
      {"picture.avif",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12) +
           "rest",
       "no decoder for AVIF"},
      {"notes.txt", "plain text", "unrecognised image format"},
      {"broken.png", "\x89PNG\r\n\x1a\nbroken", ""},
      {"broken.jpg", "\xff\xd8\xff\xe0 broken", ""},
      {"broken.gif", "GIF89a\x01", ""},
      {"broken.webp", "RIFF\x10\0\0\0WEBPVP8 nothing", ""},
      {"broken.tif", std::string("II*\0\x08\0\0\0", 8), ""},
      {"broken.exr", "\x76\x2f\x31\x01 broken", ""},
      {"broken.qoi", "qoif", ""},
      {"cut.qoi", read_file(kDecodeDir + "rgba.qoi").substr(0, 40), "QOI data cut off"},
      // One pixel more than 3 x 2 before the end marker.
      {"long.qoi",
       read_file(kDecodeDir + "rgba.qoi").substr(0, 44) + std::string("\xfe\0\0\0", 4) +
           std::string(7, '\0') + "\1",
       "QOI data runs past its picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    write_file(path, c.content);
    const Error e = decode_error(path.string());
    EXPECT_EQ(e.message(), "Failed to decode: " + path.string());
    ASSERT_GE(e.chain().size(), 2u);
    EXPECT_FALSE(e.chain()[1].empty());
    if (*c.cause) {
      EXPECT_EQ(e.chain()[1], c.cause);
    }
  }
}

}  // namespace
}  // namespace tw
