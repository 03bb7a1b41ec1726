/*
 * Checks the step that turns decoded pixels of differing sample types into the 8-bit RGB or RGBA
 * handed on for encoding. Two tests pin the scalar conversions at their rounding edges. The others
 * wrap one-pixel pictures in `Rgb8Pixels` and compare its bytes, which ties the scalar rules to
 * the channel order, and the last one fixes that 8-bit colour is not copied.
 */
#include "imaging/encode_samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace tw {
namespace {

// The result is the input / 257, to the nearest: 129 / 257 is 0.502 and gives 1, 128 / 257 is
// 0.498 and gives 0. Keeping the high byte instead would turn 65406 into 255, not 254.
TEST(EncodeSamples, SixteenBitSamples) {
  const std::pair<std::uint16_t, int> cases[] = {
      {65535, 255}, {129, 1}, {128, 0}, {0, 0}, {32896, 128}, {32767, 127}, {65406, 254},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(sample_from_16(in), out) << in;
}

TEST(EncodeSamples, FloatSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  // Values outside 0..1 end at 0 or 255, and NaN has to come out as 255 too. 0.998 x 255 is
  // 254.49, hence 254.
  const std::pair<float, int> cases[] = {
      {1.5f, 255}, {1.0f, 255}, {-0.2f, 0},    {0.5f, 128},  // 127.5 rounds away from zero
      {0.0f, 0},   {-0.0f, 0},  {0.998f, 254}, {inf, 255},  {-inf, 0}, {std::nanf(""), 255},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(sample_from_float(in), out) << in;
}

template <class T>
DecodedImage one_pixel(PixelLayout layout, std::vector<T> samples) {
  DecodedImage image = allocate_image(1, 1, layout);
  // The copy takes its length from the picture, so `samples` must hold one `T` per channel and `T`
  // must be as wide as the layout's samples: Rgba16 reads 8 bytes.
  std::memcpy(image.pixels.data(), samples.data(), image.pixels.size());
  return image;
}

TEST(EncodeSamples, EveryLayoutBecomesEightBitRgbOrRgba) {
  struct Case {
    const char* name;
    DecodedImage image;
    std::vector<std::uint8_t> expected;
  };
  // Grey is repeated into three channels and alpha stays last, rounded like colour: La16 {129,
  // 128} becomes 1, 1, 1, 0.
  const Case cases[] = {
      {"L8", one_pixel<std::uint8_t>(PixelLayout::L8, {7}), {7, 7, 7}},
      {"La8", one_pixel<std::uint8_t>(PixelLayout::La8, {7, 9}), {7, 7, 7, 9}},
      {"Rgb8", one_pixel<std::uint8_t>(PixelLayout::Rgb8, {1, 2, 3}), {1, 2, 3}},
      {"Rgba8", one_pixel<std::uint8_t>(PixelLayout::Rgba8, {1, 2, 3, 4}), {1, 2, 3, 4}},
      {"L16", one_pixel<std::uint16_t>(PixelLayout::L16, {65535}), {255, 255, 255}},
      {"La16", one_pixel<std::uint16_t>(PixelLayout::La16, {129, 128}), {1, 1, 1, 0}},
      {"Rgb16", one_pixel<std::uint16_t>(PixelLayout::Rgb16, {0, 257, 514}), {0, 1, 2}},
      {"Rgba16",
       one_pixel<std::uint16_t>(PixelLayout::Rgba16, {0, 257, 514, 65535}),
       {0, 1, 2, 255}},
      {"Rgb32F", one_pixel<float>(PixelLayout::Rgb32F, {0.5f, 2.0f, -1.0f}), {128, 255, 0}},
      {"Rgba32F",
       one_pixel<float>(PixelLayout::Rgba32F, {0.5f, 2.0f, -1.0f, 0.25f}),
       {128, 255, 0, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb8Pixels pixels(c.image);
    ASSERT_EQ(pixels.channels(), c.expected.size());
    EXPECT_EQ(pixels.has_alpha(), c.expected.size() == 4);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels.data(), pixels.data() + pixels.channels()),
              c.expected);
  }
}

TEST(EncodeSamples, EightBitColourIsUsedInPlace) {
  const DecodedImage image = one_pixel<std::uint8_t>(PixelLayout::Rgba8, {1, 2, 3, 4});
  // The pointer is the picture's own, so the picture must outlive an `Rgb8Pixels` made from it.
  EXPECT_EQ(Rgb8Pixels(image).data(), image.pixels.data());
}

}  // namespace
}  // namespace tw
