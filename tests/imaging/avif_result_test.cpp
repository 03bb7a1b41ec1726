// A plan decodes its own results, WebP and AVIF (through libavif), from the bytes it wrote; AVIF
// files in general stay without a decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/formats/avif_items.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/image_samples.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

using testing::pixel_at;

// Left half red, right half blue; with alpha, the bottom half half transparent.
DecodedImage halves(PixelLayout layout) {
  DecodedImage image = allocate_image(32, 16, layout);
  const std::size_t channels = channel_count(layout);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * 32 + x) * channels;
      p[0] = x < 16 ? 255 : 0;
      p[2] = x < 16 ? 0 : 255;
      if (channels == 4) p[3] = y < 8 ? 255 : 128;
    }
  return image;
}

std::string encoded_avif(const DecodedImage& image) {
  const EncodedImage encoded = encode_image(image, OutputFormat::Avif, 90, std::nullopt);
  return {encoded.bytes.begin(), encoded.bytes.end()};
}

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// What a plan that wrote the file at `path` decodes.
DecodedImage read_back(const std::filesystem::path& path) {
  return decode_plan_result(OutputFormat::Avif, as_bytes(read_file(path)), path);
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 12) << "channel " << i;
}

TEST(AvifResult, ReadsBackWhatWasEncoded) {
  TempDir dir;
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const auto path = dir.path() / "result.avif";
    write_file(path, encoded_avif(halves(layout)));
    const DecodedImage image = read_back(path);
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 16u);
    ASSERT_EQ(image.layout, layout);
    const bool alpha = layout == PixelLayout::Rgba8;
    expect_near(pixel_at(image, 2, 2),
                alpha ? std::vector<double>{255, 0, 0, 255} : std::vector<double>{255, 0, 0});
    expect_near(pixel_at(image, 29, 13),
                alpha ? std::vector<double>{0, 0, 255, 128} : std::vector<double>{0, 0, 255});
  }
}

// The size a file states is checked, with the planes libavif decodes into, before either exists:
// 13,000 x 13,000 fits the limit as RGB alone but not beside its YUV planes.
TEST(AvifResult, RefusesWhatTheSizeLimitDoesNotHold) {
  TempDir dir;
  std::string bytes = encoded_avif(halves(PixelLayout::Rgb8));
  const std::size_t ispe = bytes.find("ispe");
  ASSERT_NE(ispe, std::string::npos);
  for (const std::size_t at : {ispe + 8, ispe + 12}) {  // after version and flags: width, height
    const std::uint32_t side = 13000;
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<char>(side >> (24 - 8 * i));
  }
  const auto path = dir.path() / "claims.avif";
  write_file(path, bytes);
  try {
    read_back(path);
    FAIL() << "a picture past the limit was decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain(),
              (std::vector<std::string>{
                  "Failed to decode: " + path.string(),
                  "decoded image too large: 13000x13000 needs more than 536870912 bytes"}));
  }
}

// What the file states and what its AV1 stream holds: the ispe box patched to 16 x 16 over a
// stream of 128 x 128.
TEST(AvifResult, RefusesAFrameLargerThanTheFileStates) {
  TempDir dir;
  DecodedImage picture = allocate_image(128, 128, PixelLayout::Rgb8);
  std::string bytes = encoded_avif(picture);
  const std::size_t ispe = bytes.find("ispe");
  ASSERT_NE(ispe, std::string::npos);
  for (const std::size_t at : {ispe + 8, ispe + 12})
    bytes.replace(at, 4, std::string("\0\0\0\x10", 4));
  const auto path = dir.path() / "small_box.avif";
  write_file(path, bytes);
  try {
    const DecodedImage image = read_back(path);
    ADD_FAILURE() << "decoded as " << image.width << "x" << image.height;
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to decode: " + path.string());
  }
}

// A grid is as many pictures as it has cells, each with an AV1 decoder of its own; the plan's
// own results are single pictures. grid_2x2.avif (made by tests/fixtures/encode/grid_avif.c)
// holds four cells of 64 x 64.
TEST(AvifResult, RefusesGridsBeforeDecoding) {
  const std::string grid = std::string(TIDEWELL_FIXTURES) + "/encode/grid_2x2.avif";
  const std::string bytes = read_file(grid);
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  const std::vector<std::string> types = avif_item_types(span);
  EXPECT_EQ(std::count(types.begin(), types.end(), "grid"), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "av01"), 4);
  try {
    read_back(grid);
    FAIL() << "a grid was decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain(),
              (std::vector<std::string>{"Failed to decode: " + grid, "AVIF grids are not read"}));
  }
  // Our own results: a colour item, and an alpha item beside it.
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const std::string own = encoded_avif(halves(layout));
    EXPECT_EQ(avif_item_types({reinterpret_cast<const std::uint8_t*>(own.data()), own.size()}),
              std::vector<std::string>(layout == PixelLayout::Rgba8 ? 2 : 1, "av01"));
  }
}

// Boxes that do not fit in the one around them are refused, wherever they are.
TEST(AvifResult, ItemListsMustFitTheirBoxes) {
  std::string own = encoded_avif(halves(PixelLayout::Rgb8));
  const std::size_t infe = own.find("infe");
  ASSERT_NE(infe, std::string::npos);
  own[infe - 2] = '\x7f';  // the item entry's size, far past its list
  EXPECT_THROW(avif_item_types({reinterpret_cast<const std::uint8_t*>(own.data()), own.size()}),
               Error);
  const std::string cut = own.substr(0, 40);
  EXPECT_THROW(avif_item_types({reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()}),
               Error);
}

// The bytes are all a plan's result needs: where it was written is only named in errors, and a
// file put there since is never read.
TEST(AvifResult, ResultsAreDecodedFromTheBytesWritten) {
  TempDir dir;
  const auto path = dir.path() / "result.avif";
  write_file(path, "someone else's file");
  const std::string avif = encoded_avif(halves(PixelLayout::Rgb8));
  EXPECT_EQ(decode_plan_result(OutputFormat::Avif, as_bytes(avif), path).width, 32u);
  const EncodedImage webp =
      encode_image(halves(PixelLayout::Rgb8), OutputFormat::WebP, 90, std::nullopt);
  const DecodedImage image =
      decode_plan_result(OutputFormat::WebP, webp.bytes, dir.path() / "gone.webp");
  EXPECT_EQ(image.width, 32u);
  expect_near(pixel_at(image, 29, 13), {0, 0, 255});
  try {
    decode_plan_result(OutputFormat::WebP, as_bytes(avif), path);
    FAIL() << "an AVIF decoded as WebP";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to decode: " + path.string());
  }
}

TEST(AvifResult, OnlyThePlansOwnResultsAreRead) {
  TempDir dir;
  const auto path = dir.path() / "arrived.avif";
  write_file(path, encoded_avif(halves(PixelLayout::Rgb8)));
  try {
    load_oriented_image(path, 1);
    FAIL() << "an AVIF file was decoded as an input";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain().back(), "no decoder for AVIF");
  }
  const auto broken = dir.path() / "broken.avif";
  write_file(broken, std::string("\0\0\0\x1c", 4) + "ftypavif not really");
  try {
    read_back(broken);
    FAIL() << "a broken file was decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to decode: " + broken.string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

}  // namespace
}  // namespace tw
