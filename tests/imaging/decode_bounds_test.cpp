// What decoding costs is bounded by the picture it gives: a GIF frame is read only as far as it
// lands on its screen, the size limit covers everything a decoder holds at once, and a TIFF's
// strips and tiles are checked against the file before anything is allocated. Every file here
// is made by tests/fixtures/decode/make_crafted.py.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_image.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/allocation_peak.hpp"
#include "tests/imaging/fixture_dirs.hpp"
#include "tests/imaging/image_samples.hpp"

namespace tw {
namespace {

using testing::AllocationPeak;
using testing::pixel_at;

using test::kDecodeDir;

std::string layout_name(PixelLayout layout) {
  return std::to_string(static_cast<int>(layout));
}

// Frames far larger than their screen whose data ends right after the rows that land on it:
// they decode, since nothing past those rows is read.
TEST(DecodeBounds, GifFrameIsReadOnlyAsFarAsItLandsOnTheScreen) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    PixelLayout layout;
    std::uint32_t x, y;
    std::vector<double> pixel;
  };
  const Case cases[] = {
      // 4096 x 4096 at (1, 1) on 3 x 3: frame rows 0 (red) and 1 (green) show.
      {"gif_past_screen.gif", 3, 3, PixelLayout::Rgba8, 1, 1, {255, 0, 0, 255}},
      {"gif_past_screen.gif", 3, 3, PixelLayout::Rgba8, 2, 2, {0, 255, 0, 255}},
      {"gif_past_screen.gif", 3, 3, PixelLayout::Rgba8, 2, 0, {0, 0, 0, 0}},
      // Interlaced on 3 x 2: row 1 comes in the fourth pass, after 2,048 red rows.
      {"gif_past_screen_interlaced.gif", 3, 2, PixelLayout::Rgb8, 2, 0, {255, 0, 0}},
      {"gif_past_screen_interlaced.gif", 3, 2, PixelLayout::Rgb8, 0, 1, {0, 255, 0}},
      // Interlaced on 3 x 1: only the first stored row is read.
      {"gif_past_screen_first_row.gif", 3, 1, PixelLayout::Rgb8, 2, 0, {0, 0, 255}},
      // A frame covering its screen: an index past the colour table is black.
      {"gif_index_past_table.gif", 2, 1, PixelLayout::Rgb8, 0, 0, {255, 0, 0}},
      {"gif_index_past_table.gif", 2, 1, PixelLayout::Rgb8, 1, 0, {0, 0, 0}},
      // 23,000 x 23,000 on 1 x 1, with all its data: one row of it is read.
      {"gif_huge_frame_whole.gif", 1, 1, PixelLayout::Rgb8, 0, 0, {255, 0, 0}},
      // A fuzzer's find: an 18,220 x 18,249 frame at (64, 0) on 66 x 10, defective further on.
      {"gif_slow_defective.gif", 66, 10, PixelLayout::Rgba8, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " at " << c.x << "," << c.y);
    DecodedImage image;
    try {
      image = load_oriented_image(kDecodeDir + c.file, 1);
    } catch (const Error& e) {
      ADD_FAILURE() << e.full();
      continue;
    }
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(layout_name(image.layout), layout_name(c.layout));
    if (image.layout == c.layout && c.x < image.width && c.y < image.height) {
      EXPECT_EQ(pixel_at(image, c.x, c.y), c.pixel);
    }
  }
}

// A frame that leaves any edge of its screen uncovered: the screen shows through there, fully
// transparent, so the picture has an alpha channel although the frame has no transparent colour.
TEST(DecodeBounds, GifScreenLeftUncoveredIsTransparent) {
  struct Case {
    const char* file;
    std::uint32_t covered_x, covered_y, bare_x, bare_y;
  };
  const Case cases[] = {
      {"gif_leaves_bottom.gif", 3, 1, 3, 2},
      {"gif_leaves_top.gif", 0, 2, 0, 1},
      {"gif_leaves_right.gif", 1, 3, 2, 3},
      {"gif_leaves_left.gif", 2, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const DecodedImage image = load_oriented_image(kDecodeDir + c.file, 1);
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 4u);
    ASSERT_EQ(layout_name(image.layout), layout_name(PixelLayout::Rgba8));
    EXPECT_EQ(pixel_at(image, c.covered_x, c.covered_y), (std::vector<double>{255, 0, 0, 255}));
    EXPECT_EQ(pixel_at(image, c.bare_x, c.bare_y), (std::vector<double>{0, 0, 0, 0}));
  }
}

// The decoder holds the picture, the file and one row of the frame; nothing the size of the
// frame. Allocations of a few hundred bytes (giflib's are not counted at all) fit the slack.
TEST(DecodeBounds, GifDecoderHoldsThePictureAndOneRow) {
  struct Case {
    const char* file;
    std::uint64_t frame_width;
  };
  const Case cases[] = {
      {"gif_transparent_512.gif", 512},
      {"gif_past_screen.gif", 4096},
      {"gif_past_screen_interlaced.gif", 4096},
      {"gif_huge_frame_whole.gif", 23000},
  };
  constexpr std::uint64_t kSlack = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::uint64_t file_bytes = read_file(kDecodeDir + c.file).size();
    const AllocationPeak peak;
    const DecodedImage image = load_oriented_image(kDecodeDir + c.file, 1);
    EXPECT_LE(peak.bytes(), image.pixels.capacity() + file_bytes + c.frame_width + kSlack);
  }
}

// A CMYK JPEG is decoded into one buffer of four bytes a pixel and turned into RGB there; a
// separate RGB buffer beside the inks would hold seven bytes a pixel, past the size limit for
// a picture the limit admits.
TEST(DecodeBounds, CmykJpegHoldsOneBufferOfInks) {
  const std::string path = std::string(TIDEWELL_FIXTURES) + "/resize/cmyk.jpg";
  const std::uint64_t file_bytes = read_file(path).size();
  const AllocationPeak peak;
  const DecodedImage image = load_oriented_image(path, 1);
  ASSERT_EQ(layout_name(image.layout), layout_name(PixelLayout::Rgb8));
  const std::uint64_t inks = std::uint64_t{image.width} * image.height * 4;
  EXPECT_LE(peak.bytes(), file_bytes + inks + 4096);
}

// OpenEXR turns luminance (and chroma) into RGB a band of rows at a time: every row lands where
// it belongs, across the bands' edges, and the half-float rows never make a second picture
// (8 bytes a pixel beside the picture's 12).
TEST(DecodeBounds, ExrLuminanceIsReadInBands) {
  struct Case {
    const char* file;
    std::uint32_t width, height, y;
    double value;  // every channel
  };
  const Case cases[] = {
      {"exr_luminance_tall.exr", 128, 256, 15, 15 / 256.0},
      {"exr_luminance_tall.exr", 128, 256, 16, 16 / 256.0},
      {"exr_luminance_tall.exr", 128, 256, 255, 255 / 256.0},
      // Chroma subsampled 2 x 2, all zero: each row stays grey.
      {"exr_chroma_tall.exr", 4, 40, 15, 15 / 64.0},
      {"exr_chroma_tall.exr", 4, 40, 16, 16 / 64.0},
      {"exr_chroma_tall.exr", 4, 40, 39, 39 / 64.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " row " << c.y);
    const DecodedImage image = load_oriented_image(kDecodeDir + c.file, 1);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    for (const double channel : pixel_at(image, c.width - 1, c.y))
      EXPECT_NEAR(channel, c.value, 0.002);
  }
  const std::uint64_t file_bytes = read_file(kDecodeDir + "exr_luminance_tall.exr").size();
  const AllocationPeak peak;
  const DecodedImage image = load_oriented_image(kDecodeDir + "exr_luminance_tall.exr", 1);
  EXPECT_LE(peak.bytes(), file_bytes + image.pixels.size() + image.pixels.size() / 4);
}

// Hostile files refused before the picture or any buffer for it is allocated.
TEST(DecodeBounds, HostileFilesAreRefusedBeforeAllocating) {
  struct Case {
    const char* file;
    const char* cause;
  };
  const Case cases[] = {
      // The frame's rows before the last one showing hold far more than the screen: interlaced
      // 8192 x 8192 on 1 x 2, and 65,535 x 300 on 1 x 300.
      {"gif_frame_too_far.gif", "GIF frame reaches too far beyond its logical screen"},
      {"gif_wide_frame.gif", "GIF frame reaches too far beyond its logical screen"},
      // Too little data for the rows that show, however well it compressed: 23,000 x 23,000
      // on 1 x 1 with one code of data (its one row), and 11,000 x 11,000 with none.
      {"gif_huge_frame.gif", "GIF frame holds less data than its rows need"},
      {"gif_screen_no_data.gif", "GIF frame holds less data than its rows need"},
      // Progressive pictures under the limit whose coefficients, which libjpeg holds for the
      // whole picture at two bytes a sample, are not: 23,168 x 23,168 grey and 13,376 x 13,376
      // RGB, each a few hundred bytes.
      {"jpeg_progressive_grey_at_limit.jpg",
       "decoded image too large: 23168x23168 needs more than 536870912 bytes"},
      {"jpeg_progressive_rgb_at_limit.jpg",
       "decoded image too large: 13376x13376 needs more than 536870912 bytes"},
      // 141 scans of 4096 x 4096: each passes over every block, whatever it holds.
      {"jpeg_scans_times_picture.jpg", "JPEG scans pass over more than 20000000 blocks in all"},
      // 600 scans behind an APP1 segment of length 0, which libjpeg reads on after.
      {"jpeg_app1_empty_hides_scans.jpg", "JPEG has more than 500 scans"},
      // 8000 x 8000 baseline colour whose first scan holds one component: libjpeg keeps every
      // coefficient until the last scan, as for a progressive file.
      {"jpeg_baseline_scan_of_one.jpg",
       "decoded image too large: 8000x8000 needs more than 536870912 bytes"},
      // Progressive 4:2:0 of 9,064 x 9,864, whose luma blocks libjpeg rounds up to whole units
      // of its 2 x 2 sampling: with them the coefficients no longer fit beside the picture.
      {"jpeg_progressive_420_rounded.jpg",
       "decoded image too large: 9064x9864 needs more than 536870912 bytes"},
      // Arithmetic coding, which lets a few bytes stand for every coefficient of every block.
      {"jpeg_arithmetic_sequential.jpg", "JPEG arithmetic coding is not supported"},
      {"jpeg_arithmetic_progressive.jpg", "JPEG arithmetic coding is not supported"},
      // One pixel wide and 3,000,000 rows high: each row costs as if it were wide.
      {"png_one_pixel_wide.png",
       "decoded image has too many rows: 1x3000000 counts each row as at least 256 bytes, more "
       "than 536870912 in all"},
      // 10,000 x 16 in 100 half-float channels (33 KB of ZIP): 32 MB that OpenEXR inflates,
      // twice, to give a picture of 1.9 MB.
      {"exr_many_channels.exr", "OpenEXR channels hold more than the picture they give"},
      // The same in PIZ, whose expansion has no bound: 2,000 x 32 in 100 channels, 33 KB (made
      // by bench/exr_channels 2000 32 100 piz).
      {"exr_many_channels_piz.exr", "OpenEXR channels hold more than the picture they give"},
      // 129 parts of one pixel: past the most OpenEXR's readers are given.
      {"exr_many_parts.exr", "OpenEXR file has more than 128 parts"},
      // An attribute of an unknown type claiming 1.75 GiB, which OpenEXR allocated.
      {"exr_attribute_past_end.exr", "OpenEXR attribute runs past the end of the file"},
      // A float attribute stating 28 bytes: OpenEXR's C++ reader read 4 and then a text
      // claiming 1.75 GiB from the other 24.
      {"exr_attribute_hides_another.exr", "OpenEXR attribute value does not match its size"},
      // A second data window in the same header, 16,777,217 x 1 after 1 x 1: OpenEXR's C++
      // reader took the second and read the row far past the file's one pixel.
      {"exr_attribute_twice.exr", "OpenEXR header names an attribute twice"},
      // A 3 x 2 picture in tiles stated 2 x 67,108,866: OpenEXR's C++ reader sizes its buffers
      // by the tile as stated, 805 MB each, where its C core cuts the tiles to the picture.
      {"exr_tile_too_tall.exr", "decoded image too large: 3x2 needs more than 536870912 bytes"},
      // The same in one tile stated 15,000,000 x 2: two of OpenEXR's four buffers of it fit the
      // limit, all four do not.
      {"exr_tile_wide.exr", "decoded image too large: 3x2 needs more than 536870912 bytes"},
      // An RGBA screen of exactly the limit, and a row of the frame beside it.
      {"gif_at_limit.gif", "decoded image too large: 16384x8192 needs more than 536870912 bytes"},
      // An 11,584 x 11,584 RGBA picture and a tile as large, each under the limit alone.
      {"tiff_tile_beside_picture.tif",
       "decoded image too large: 11584x11584 needs more than 536870912 bytes"},
      // A tile with no data: 1024 x 1024, and 11,584 x 11,584 on a 1 x 1 picture.
      {"tiff_tile_no_data.tif", "TIFF tile 0 has no data"},
      {"tiff_huge_tile_no_data.tif", "TIFF tile 0 has no data"},
      // One deflate strip claiming 4 GB, for 1024 x 1024 and for 11,584 x 11,584 RGBA.
      {"tiff_strip_past_end.tif", "TIFF strip 0 lies outside the file"},
      {"tiff_huge_strip_past_end.tif", "TIFF strip 0 lies outside the file"},
      // 64 bytes of deflate for 4 MiB; 100 bytes uncompressed for 512.
      {"tiff_strip_too_short.tif", "TIFF strip 0 holds too few bytes for its pixels"},
      {"tiff_raw_strip_short.tif", "TIFF strip 1 holds too few bytes for its pixels"},
      // 40 bytes of PackBits for 4,096 bytes of grey: past its 64:1.
      {"tiff_packbits_short.tif", "TIFF strip 0 holds too few bytes for its pixels"},
      // 10,000 x 8,000 RGB in separate planes: the RGBA picture and a strip of each plane.
      {"tiff_separate_planes.tif",
       "decoded image too large: 10000x8000 needs more than 536870912 bytes"},
      // A fuzzer's find: 517 x 65,154 in 32,577 strips, of which the file holds one.
      {"tiff_small_file_large_picture.tif", "TIFF strip 1 has no data"},
      // A million strips of one row, one of them listed.
      {"tiff_strips_not_listed.tif", "TIFF strip 1 has no data"},
  };
  constexpr std::uint64_t kNothingLarge = 64 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kDecodeDir + c.file;
    const AllocationPeak peak;
    try {
      load_oriented_image(path, 1);
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain(), (std::vector<std::string>{"Failed to decode: " + path, c.cause}));
    }
    EXPECT_LT(peak.bytes(), kNothingLarge);
  }
}

// The bounds on stored data leave room for the strongest compression each format allows.
TEST(DecodeBounds, TiffCompressedAsFarAsItGoesStillDecodes) {
  struct Case {
    const char* file;
    std::uint32_t side;
  };
  // All zeros: deflate at 1026:1 of the 1032:1 it can reach, PackBits at its 64:1.
  for (const Case& c :
       {Case{"tiff_deflate_zeros.tif", 1024}, Case{"tiff_packbits_zeros.tif", 64}}) {
    SCOPED_TRACE(c.file);
    const DecodedImage image = load_oriented_image(kDecodeDir + c.file, 1);
    EXPECT_EQ(image.width, c.side);
    EXPECT_EQ(image.height, c.side);
    EXPECT_EQ(pixel_at(image, c.side - 1, c.side - 1), (std::vector<double>{0, 0, 0, 0}));
  }
}

}  // namespace
}  // namespace tw
