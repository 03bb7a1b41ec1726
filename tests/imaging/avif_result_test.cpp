// A plan reads its own AVIF results back through libavif; AVIF files in general stay without a
// decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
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
    const DecodedImage image = load_avif_result(path);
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
    load_avif_result(path);
    FAIL() << "a picture past the limit was decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain(),
              (std::vector<std::string>{
                  "Failed to decode: " + path.string(),
                  "decoded image too large: 13000x13000 needs more than 536870912 bytes"}));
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
    load_avif_result(broken);
    FAIL() << "a broken file was decoded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to decode: " + broken.string());
    EXPECT_EQ(e.chain().size(), 2u);
  }
}

}  // namespace
}  // namespace tw
