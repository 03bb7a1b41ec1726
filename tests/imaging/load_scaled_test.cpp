#include "imaging/load_scaled.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/formats/jpeg_decoder.hpp"
#include "imaging/resize.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/allocation_peak.hpp"
#include "tests/imaging/fixture_dirs.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using ::testing::HasSubstr;

using test::kResizeDir;

std::string bytes_of(const std::string& path) {
  return read_file(path);
}

DecodedImage reduced(const std::string& name, std::uint32_t min_width, std::uint32_t min_height) {
  const std::string content = bytes_of(kResizeDir + name);
  return decode_jpeg_reduced(
             {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, min_width,
             min_height)
      .image;
}

// Mean difference of two pictures of one 8-bit layout, in 8-bit steps.
double mean_difference(const DecodedImage& a, const DecodedImage& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.pixels.size(), b.pixels.size());
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
    sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return a.pixels.empty() ? 0 : sum / double(a.pixels.size());
}

// The 200x120 fixtures decode at 1/8 (25x15), 1/4 (50x30), 1/2 (100x60) or in full.
TEST(ReducedJpeg, PicksTheSmallestScaleStillLargeEnough) {
  struct Case {
    const char* file;
    std::uint32_t min_width, min_height;
    std::uint32_t width, height;
    PixelLayout layout;
  };
  const Case cases[] = {
      {"rgb.jpg", 0, 0, 25, 15, PixelLayout::Rgb8},
      {"rgb.jpg", 25, 15, 25, 15, PixelLayout::Rgb8},
      {"rgb.jpg", 26, 15, 50, 30, PixelLayout::Rgb8},
      {"rgb.jpg", 25, 16, 50, 30, PixelLayout::Rgb8},
      {"rgb.jpg", 50, 30, 50, 30, PixelLayout::Rgb8},
      {"rgb.jpg", 51, 30, 100, 60, PixelLayout::Rgb8},
      {"rgb.jpg", 100, 60, 100, 60, PixelLayout::Rgb8},
      {"rgb.jpg", 101, 60, 200, 120, PixelLayout::Rgb8},
      {"rgb.jpg", 100, 61, 200, 120, PixelLayout::Rgb8},
      {"rgb.jpg", 5000, 5000, 200, 120, PixelLayout::Rgb8},
      {"grey.jpg", 30, 10, 50, 30, PixelLayout::L8},
      {"cmyk.jpg", 60, 30, 100, 60, PixelLayout::Rgb8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " " << c.min_width << "x" << c.min_height);
    const DecodedImage image = reduced(c.file, c.min_width, c.min_height);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.layout, c.layout);
    EXPECT_EQ(image.pixels.size(), image.row_bytes() * image.height);
  }
}

// The same picture, whichever scale it was decoded at: each reduced decode, shrunk to a common
// size, is close to the full decode shrunk to it.
TEST(ReducedJpeg, ShowsTheSamePictureAsTheFullDecode) {
  for (const char* file : {"rgb.jpg", "grey.jpg", "cmyk.jpg"}) {
    SCOPED_TRACE(file);
    const DecodedImage full = load_oriented_image(kResizeDir + file, 1);
    const DecodedImage want = resize_lanczos3(full, 20, 12);
    for (const auto& [w, h] : {std::pair{25u, 15u}, std::pair{50u, 30u}, std::pair{100u, 60u}}) {
      const DecodedImage small = reduced(file, w, h);
      ASSERT_EQ(small.width, w);
      EXPECT_LE(mean_difference(resize_lanczos3(small, 20, 12), want), 2.0) << w << "x" << h;
    }
  }
}

TEST(ReducedJpeg, RefusesWhatTheFullDecodeWouldRefuse) {
  // 20000 x 20000 in its header: over the decoded-size limit in full, not at 1/8.
  try {
    load_reduced_image(std::string(TIDEWELL_FIXTURES) + "/decode/huge.jpg", 1,
                       ScaledSize{100, 100});
    FAIL() << "an oversized picture was decoded";
  } catch (const Error& e) {
    EXPECT_THAT(e.full(), HasSubstr("Failed to decode: "));
    EXPECT_THAT(e.full(), HasSubstr("too large"));
  }
}

// Asked for a target, the decode takes the strongest DCT reduction that still holds it, upright.
TEST(ReducedJpeg, DecodesUprightAtTheTargetOrMore) {
  struct Case {
    const char* file;
    std::uint16_t orientation;
    ScaledSize target;
    std::uint32_t width, height;  // upright
  };
  const Case cases[] = {
      {"rgb.jpg", 6, {31, 51}, 60, 100},   // 1/2: 1/4 leaves 50 rows upright
      {"rgb.jpg", 6, {24, 40}, 30, 50},    // 1/4
      {"rgb.jpg", 8, {15, 25}, 15, 25},    // 1/8, exactly the target
      {"rgb.jpg", 8, {15, 26}, 30, 50},    // 1/4: one row more than 1/8 leaves
      {"rgb.jpg", 1, {24, 61}, 200, 120},  // 61 rows: only the full picture has them
      {"rgb.jpg", 1, {40, 24}, 50, 30},    // 1/4
      {"rgb.jpg", 1, {26, 7}, 50, 30},     // 1/4: 1/8 leaves 25 columns
      {"grey.jpg", 5, {6, 10}, 15, 25},
      {"photo.png", 6, {6, 10}, 61, 97},  // no reduced decode for PNG
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " orientation " << c.orientation << " to "
                                      << c.target.width << "x" << c.target.height);
    const DecodedImage image =
        load_reduced_image(kResizeDir + c.file, c.orientation, c.target).image;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

// A grey picture is limited by its one byte per pixel, as the full decode limits it: 20000 x
// 20000 grey (400 MB) is no more refused at 1/8 than in full. The file's data then runs out,
// which is its failure.
TEST(ReducedJpeg, GreyPicturesAreLimitedAsGrey) {
  std::string content = bytes_of(kResizeDir + "grey.jpg");
  const std::size_t sof = content.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  for (const std::size_t at : {sof + 5, sof + 7}) {  // height, then width, big-endian
    content[at] = static_cast<char>(20000 >> 8);
    content[at + 1] = static_cast<char>(20000 & 0xFF);
  }
  try {
    decode_jpeg_reduced({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()},
                        100, 100);
    FAIL() << "a picture with a fraction of its data was accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.full(), ::testing::Not(HasSubstr("too large")));
  }
}

// The scan bomb costs a reduced decode as much as a full one: each scan is a pass over every
// coefficient, whatever the output size.
TEST(ReducedJpeg, RefusesTheScanBombLikeTheFullDecode) {
  const std::string content =
      bytes_of(std::string(TIDEWELL_FIXTURES) + "/decode/jpeg_many_scans.jpg");
  try {
    decode_jpeg_reduced({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, 64,
                        64);
    FAIL() << "a file with thousands of scans was decoded";
  } catch (const Error& e) {
    EXPECT_THAT(e.full(), HasSubstr("more than 500 scans"));
  }
}

TEST(LoadScaled, TargetComesFromTheUprightHeaderSize) {
  struct Case {
    const char* file;
    std::uint16_t orientation;
    Dimensions stored;
    ScaleLimits limits;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      // Upright 120x200: 40/200 gives 24x40; the decode stops at 1/4 (50x30 stored, 30x50
      // upright), the target or more.
      {"rgb.jpg", 6, {200, 120}, {40, {}, {}}, 24, 40},
      {"rgb.jpg", 8, {200, 120}, {{}, 30, {}}, 30, 50},
      {"rgb.jpg", 1, {200, 120}, {{}, 30, {}}, 30, 18},
      {"rgb.jpg", 3, {200, 120}, {{}, {}, 119}, 198, 119},
      {"grey.jpg", 5, {200, 120}, {7, {}, {}}, 4, 7},
      {"cmyk.jpg", 1, {200, 120}, {1, {}, {}}, 1, 1},
      // A format with no reduced decode: upright 61x97, 30/97 gives 19x30.
      {"photo.png", 6, {97, 61}, {30, {}, {}}, 19, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " orientation " << c.orientation);
    const auto image = load_scaled_image(kResizeDir + c.file, c.orientation, c.stored, c.limits, 2);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    const auto direct =
        resize_lanczos3(load_oriented_image(kResizeDir + c.file, c.orientation), c.width, c.height);
    EXPECT_LE(mean_difference(*image, direct), 1.5);
  }
}

TEST(LoadScaled, NothingWhenThePictureStaysAsItIs) {
  EXPECT_FALSE(load_scaled_image(kResizeDir + "rgb.jpg", 6, {200, 120}, {{}, 500, {}}, 1));
  EXPECT_FALSE(load_scaled_image(kResizeDir + "rgb.jpg", 1, {200, 120}, {200, 200, 120}, 1));
}

// A header that disagrees with the pixels (as a caller's stale probe could): the decoded
// picture decides the size.
TEST(LoadScaled, ThePixelsDecideWhenTheHeaderSizeIsWrong) {
  const auto image = load_scaled_image(kResizeDir + "rgb.jpg", 1, {120, 200}, {40, {}, {}}, 1);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 40u);
  EXPECT_EQ(image->height, 24u);
  EXPECT_FALSE(load_scaled_image(kResizeDir + "rgb.jpg", 1, {400, 240}, {{}, 200, {}}, 1));
}

// The decoded picture is resized as stored and only the result is turned: a file that has to be
// turned upright costs no second copy of its picture, just one of the small result.
TEST(LoadScaled, TurningCopiesOnlyTheResult) {
  // A 600 x 400 RLE8 bitmap of three runs per row: 3 KB of file for a 720 KB picture, so the
  // picture is the bulk of what the decode holds.
  const TempDir dir;
  const auto path = dir.path() / "runs.bmp";
  std::string rle;
  for (int y = 0; y < 400; ++y)
    rle += std::string{'\xc8', static_cast<char>(y), '\xc8', '\x40', '\xc8', '\x80', '\0', '\0'};
  std::string palette;
  for (int i = 0; i < 256; ++i)
    palette += std::string{static_cast<char>(i), static_cast<char>(255 - i), '\x20', '\0'};
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::uint32_t offset = 14 + 40 + 1024;
  const std::string bmp = "BM" + le32(offset + rle.size()) + le32(0) + le32(offset) + le32(40) +
                          le32(600) + le32(400) + std::string{1, 0, 8, 0} + le32(1) +
                          le32(rle.size()) + le32(2835) + le32(2835) + le32(256) + le32(0) +
                          palette + rle;
  write_file_atomic(path, bmp);
  const ScaleLimits limits{30, {}, {}};

  const testing::AllocationPeak as_stored_peak;
  const auto as_stored = load_scaled_image(path, 1, {600, 400}, limits, 1);
  const std::uint64_t as_stored_bytes = as_stored_peak.bytes();
  const testing::AllocationPeak turned_peak;
  const auto turned = load_scaled_image(path, 6, {600, 400}, limits, 1);
  const std::uint64_t turned_bytes = turned_peak.bytes();
  ASSERT_TRUE(as_stored && turned);
  ASSERT_EQ(turned->width, 20u);
  // The same resize either way (600 x 400 to 30 x 20), whose 1.8 KB result is then turned; the
  // decoded picture is 720 KB.
  EXPECT_LE(turned_bytes, as_stored_bytes + turned->pixels.size() + 512);
}

// A damaged file fails even when nothing would be scaled, as the plain decode does.
TEST(LoadScaled, DamagedFilesFailWithOrWithoutScaling) {
  const TempDir dir;
  const auto cut = dir.path() / "cut.jpg";
  const std::string whole = bytes_of(kResizeDir + "rgb.jpg");
  write_file_atomic(cut, whole.substr(0, whole.size() / 2));
  for (const ScaleLimits& limits : {ScaleLimits{{}, 500, {}}, ScaleLimits{40, {}, {}}}) {
    try {
      load_scaled_image(cut, 1, {200, 120}, limits, 1);
      FAIL() << "a cut-off file was accepted";
    } catch (const Error& e) {
      EXPECT_THAT(e.full(), HasSubstr("Failed to decode: "));
    }
  }
  EXPECT_THROW(load_scaled_image(dir.path() / "missing.jpg", 1, {200, 120}, {40, {}, {}}, 1),
               Error);
}

}  // namespace
}  // namespace tw
