#include "imaging/resize.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "image_samples.hpp"
#include "imaging/decode.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/allocation_peak.hpp"
#include "tests/imaging/fixture_dirs.hpp"

namespace tw {
namespace {

using testing::AllocationPeak;
using ::testing::HasSubstr;
using testing::pixel_at;

using test::kResizeDir;

DecodedImage resize_fixture(const std::string& name) {
  return load_oriented_image(kResizeDir + name, 1);
}

double full_scale(PixelLayout layout) {
  switch (bytes_per_sample(layout)) {
    case 1:
      return 255.0;
    case 2:
      return 65535.0;
    default:
      return 1.0;
  }
}

// Channels in 8-bit steps, colour premultiplied by alpha: the colour of an invisible pixel is
// no difference anyone can see. With `clamped`, samples are first limited to what an integer
// layout can hold.
std::vector<double> visible(const DecodedImage& image, std::uint32_t x, std::uint32_t y,
                            bool clamped = false) {
  std::vector<double> p = pixel_at(image, x, y);
  const double scale = 255.0 / full_scale(image.layout);
  for (double& v : p)
    v = clamped ? std::clamp(v * scale, 0.0, 255.0) : v * scale;
  if (has_alpha(image.layout))
    for (std::size_t c = 0; c + 1 < p.size(); ++c)
      p[c] *= p.back() / 255.0;
  return p;
}

struct Difference {
  double mean = 0;
  double max = 0;
};

Difference compare(const DecodedImage& a, const DecodedImage& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.layout, b.layout);
  Difference d;
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < std::min(a.height, b.height); ++y)
    for (std::uint32_t x = 0; x < std::min(a.width, b.width); ++x) {
      const auto pa = visible(a, x, y);
      const auto pb = visible(b, x, y);
      for (std::size_t c = 0; c < pa.size(); ++c, ++count) {
        const double diff = std::abs(pa[c] - pb[c]);
        d.mean += diff;
        d.max = std::max(d.max, diff);
      }
    }
  if (count) d.mean /= double(count);
  return d;
}

// The references are ImageMagick 6.9.11's (Q16) `-filter Lanczos -resize WxH!` of each source
// (tests/fixtures/resize/make_fixtures.sh). ImageMagick drops the taps that fall outside the
// picture where we repeat the edge pixel, so the borders differ a little; the figures measured
// when the fixtures were made stand beside each limit (differences in 8-bit steps).
TEST(Resize, MatchesImageMagickLanczos) {
  struct Case {
    const char* source;
    const char* reference;
    double mean_limit;  // 8-bit steps
    double max_limit;
  };
  const Case cases[] = {
      // measured mean 0.50, max 2
      {"photo.png", "photo_41x26.png", 1.0, 3},
      // measured mean 0.49, max 1: one axis shrunk, the other kept
      {"photo.png", "photo_60x61.png", 1.0, 2},
      // measured mean 0.47, max 4: black and white stripes, the most ringing
      {"pattern.png", "pattern_47x31.png", 1.0, 5},
      // measured mean 0.09, max 5.6: 16-bit samples
      {"deep.png", "deep_37x37.png", 1.0, 7},
      // measured mean 0.24, max 16 (one pixel on the disc's rim): alpha, compared premultiplied
      {"alpha.png", "alpha_30x24.png", 1.0, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const DecodedImage reference = resize_fixture(c.reference);
    const DecodedImage ours =
        resize_lanczos3(resize_fixture(c.source), reference.width, reference.height);
    const Difference d = compare(ours, reference);
    RecordProperty(std::string(c.reference) + "_mean", std::to_string(d.mean));
    std::printf("%s: mean %.3f, max %.1f\n", c.reference, d.mean, d.max);
    EXPECT_LE(d.mean, c.mean_limit);
    EXPECT_LE(d.max, c.max_limit);
  }
}

// Writes `value` (0..1 for colour and alpha) into sample `index` of `image` in its own type.
void put(DecodedImage& image, std::size_t index, double value) {
  std::uint8_t* at = image.pixels.data() + index * bytes_per_sample(image.layout);
  switch (bytes_per_sample(image.layout)) {
    case 1:
      *at = static_cast<std::uint8_t>(std::lround(value * 255));
      break;
    case 2: {
      const auto v = static_cast<std::uint16_t>(std::lround(value * 65535));
      std::memcpy(at, &v, 2);
      break;
    }
    default: {
      const auto v = static_cast<float>(value);
      std::memcpy(at, &v, 4);
    }
  }
}

double content(std::uint32_t x, std::uint32_t y, std::size_t channel) {
  // Mild enough that the filter's overshoot never leaves 0..1, which integer layouts clamp.
  return 0.5 + 0.3 * std::sin(x * 0.9 + channel * 2.0) * std::cos(y * 0.6 + channel);
}

// The same picture in `layout`, and in the float layout with the same alpha, holding exactly the
// values `layout` can store (grey copied into red, green and blue).
std::pair<DecodedImage, DecodedImage> same_picture(PixelLayout layout, std::uint32_t width,
                                                   std::uint32_t height) {
  const bool alpha = has_alpha(layout);
  DecodedImage image = allocate_image(width, height, layout);
  DecodedImage wide =
      allocate_image(width, height, alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F);
  const std::size_t channels = channel_count(layout);
  const std::size_t colours = channels - (alpha ? 1 : 0);
  const double top = full_scale(layout);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t pixel = std::size_t{y} * width + x;
      for (std::size_t c = 0; c < channels; ++c) {
        // Alpha rises from 0.2 on the left edge to 0.9.
        double v =
            alpha && c == channels - 1 ? 0.2 + 0.7 * std::min(1.0, x / 6.0) : content(x, y, c);
        put(image, pixel * channels + c, v);
        if (top > 1) v = std::round(v * top) / top;
        if (alpha && c == channels - 1)
          put(wide, pixel * 4 + 3, v);
        else if (colours == 1)
          for (std::size_t k = 0; k < 3; ++k)
            put(wide, pixel * (alpha ? 4 : 3) + k, v);
        else
          put(wide, pixel * (alpha ? 4 : 3) + c, v);
      }
    }
  return {std::move(image), std::move(wide)};
}

// Fully transparent pixels of full-scale red (grey for the grey layouts) around an opaque disc
// with no red: no visible pixel of the result may take on red.
TEST(Resize, TransparentPixelsLendNoColour) {
  for (const PixelLayout layout : {PixelLayout::La8, PixelLayout::Rgba8, PixelLayout::La16,
                                   PixelLayout::Rgba16, PixelLayout::Rgba32F}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::size_t channels = channel_count(layout);
    DecodedImage image = allocate_image(80, 64, layout);
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 80; ++x) {
        const bool disc = (x - 40.0) * (x - 40.0) + (y - 32.0) * (y - 32.0) < 24.0 * 24.0;
        const std::size_t at = (std::size_t{y} * 80 + x) * channels;
        put(image, at, disc ? 0.0 : 1.0);
        if (channels == 4) put(image, at + 1, disc ? 0.75 : 0.0);
        put(image, at + channels - 1, disc ? 1.0 : 0.0);
      }
    for (const auto& [w, h] : {std::pair{30u, 24u}, std::pair{7u, 5u}, std::pair{79u, 63u}}) {
      const DecodedImage out = resize_lanczos3(image, w, h, 2);
      int visible_pixels = 0;
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const auto p = pixel_at(out, x, y);
          if (p.back() == 0) continue;
          ++visible_pixels;
          EXPECT_EQ(p[0], 0) << w << "x" << h << " at " << x << "," << y << " alpha " << p.back();
        }
      EXPECT_GT(visible_pixels, 0);
    }
  }
}

TEST(Resize, EveryLayoutFiltersAlike) {
  const PixelLayout layouts[] = {
      PixelLayout::L8,     PixelLayout::La8,     PixelLayout::Rgb8,  PixelLayout::Rgba8,
      PixelLayout::L16,    PixelLayout::La16,    PixelLayout::Rgb16, PixelLayout::Rgba16,
      PixelLayout::Rgb32F, PixelLayout::Rgba32F,
  };
  for (const PixelLayout layout : layouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    const auto [image, wide] = same_picture(layout, 53, 41);
    const DecodedImage out = resize_lanczos3(image, 20, 17, 2);
    const DecodedImage wide_out = resize_lanczos3(wide, 20, 17, 2);
    ASSERT_EQ(out.layout, layout);
    ASSERT_EQ(out.width, 20u);
    ASSERT_EQ(out.height, 17u);
    const bool alpha = has_alpha(layout);
    const std::size_t colours = channel_count(layout) - (alpha ? 1 : 0);
    // Integer layouts round once, to their own step; the reference keeps the overshoot that
    // they clamp.
    const double step = full_scale(layout) > 1 ? 255.0 / full_scale(layout) : 0.0;
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) {
        const auto got = visible(out, x, y);
        const auto want = visible(wide_out, x, y, step > 0);
        for (std::size_t c = 0; c < colours; ++c) {
          ASSERT_NEAR(got[c], want[c], step + 1e-3) << x << "," << y << " channel " << c;
        }
        if (alpha) {
          ASSERT_NEAR(got.back(), want.back(), step + 1e-3) << x << "," << y;
        }
      }
  }
}

TEST(Resize, FlatPicturesStayFlatAtEverySize) {
  const std::vector<double> colour{37, 150, 255};
  for (const auto& [from_w, from_h, to_w, to_h] :
       {std::array{13u, 7u, 5u, 3u}, std::array{13u, 7u, 29u, 17u}, std::array{1u, 1u, 1u, 1u},
        std::array{1u, 1u, 3u, 2u}, std::array{1u, 100u, 1u, 7u}, std::array{200u, 2u, 3u, 1u}}) {
    DecodedImage image = allocate_image(from_w, from_h, PixelLayout::Rgb8);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3)
      for (std::size_t c = 0; c < 3; ++c)
        image.pixels[i + c] = static_cast<std::uint8_t>(colour[c]);
    const DecodedImage out = resize_lanczos3(image, to_w, to_h);
    ASSERT_EQ(out.width, to_w);
    ASSERT_EQ(out.height, to_h);
    for (std::uint32_t y = 0; y < to_h; ++y)
      for (std::uint32_t x = 0; x < to_w; ++x)
        ASSERT_EQ(pixel_at(out, x, y), colour)
            << from_w << "x" << from_h << " to " << to_w << "x" << to_h << " at " << x << "," << y;
  }
}

// Bands are filtered independently and spread over threads; the split must not show.
TEST(Resize, ThreadsAndBandsGiveTheSamePixels) {
  const auto [image, wide] = same_picture(PixelLayout::Rgba8, 300, 701);
  const DecodedImage one = resize_lanczos3(image, 97, 211, 1);
  for (unsigned threads : {2u, 3u, 8u, 64u}) {
    const DecodedImage many = resize_lanczos3(image, 97, 211, threads);
    EXPECT_EQ(many.pixels, one.pixels) << threads << " threads";
  }
  EXPECT_EQ(resize_lanczos3(image, 97, 211, 0).pixels, one.pixels);
}

TEST(Resize, RefusesEmptyAndOversizedTargets) {
  const auto [image, wide] = same_picture(PixelLayout::Rgb8, 4, 4);
  try {
    resize_lanczos3(image, 0, 3);
    FAIL() << "a zero width was accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.full(), HasSubstr("empty"));
  }
  EXPECT_THROW(resize_lanczos3(image, 3, 0), Error);
  EXPECT_THROW(resize_lanczos3(image, 100'000, 100'000), Error);
  // A hostile shape: one pixel wide and 24 million tall. Each of 1000 output rows would weigh
  // 144,000 source rows; the weights alone would take 576 MB. (No decoder gives this many rows
  // any more; the resize is its own guard all the same.)
  const DecodedImage thin{1, 24'000'000, PixelLayout::L8, PixelBytes(24'000'000, 0)};
  try {
    resize_lanczos3(thin, 1, 1000);
    FAIL() << "an unbounded working set was accepted";
  } catch (const Error& e) {
    EXPECT_THAT(e.full(), HasSubstr("too large"));
  }
  EXPECT_EQ(resize_lanczos3(allocate_image(1, 100'000, PixelLayout::L8), 1, 10).height, 10u);
  DecodedImage short_of_samples = image;
  short_of_samples.pixels.resize(10);
  EXPECT_THROW(resize_lanczos3(short_of_samples, 2, 2), Error);
}

// Whatever the limit, the resize either refuses before allocating anything or holds no more
// than it: the picture given, the result, the taps and each thread's scratch together, as
// AllocationPeak sees them. For each shape the smallest limit it accepts is found, then it runs
// at that limit and above it, where more threads fit.
TEST(Resize, HoldsNoMoreThanItsLimit) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height, to_width, to_height;
    unsigned threads;
  };
  const Case cases[] = {
      // Wide and flat, as a long RLE bitmap: the taps and a float source row per thread weigh
      // more than the picture.
      {PixelLayout::Rgb8, 6000, 7, 10, 1, 4},
      // Tall and thin, shrunk.
      {PixelLayout::L8, 3, 6000, 1, 50, 2},
      {PixelLayout::Rgba16, 120, 80, 37, 23, 4},
      // Enlarged: the result is the bulk.
      {PixelLayout::Rgba32F, 10, 8, 80, 64, 3},
  };
  const auto resize_within = [](const Case& c, const DecodedImage& image, std::uint64_t limit) {
    try {
      resize_lanczos3(image, c.to_width, c.to_height, c.threads, limit);
      return true;
    } catch (const Error& e) {
      EXPECT_THAT(e.full(), HasSubstr("too large"));
      return false;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " to " << c.to_width << "x"
                                      << c.to_height << ", layout " << static_cast<int>(c.layout));
    const DecodedImage image = allocate_image(c.width, c.height, c.layout);
    std::uint64_t refused = 0;
    std::uint64_t accepted = 16 << 20;
    ASSERT_TRUE(resize_within(c, image, accepted));
    while (accepted - refused > 1) {
      const std::uint64_t mid = refused + (accepted - refused) / 2;
      (resize_within(c, image, mid) ? accepted : refused) = mid;
    }
    ASSERT_GT(accepted, image.pixels.capacity());
    // Small bookkeeping is not counted: the per-thread scratch records and thread states.
    const std::uint64_t slack = 256 + 512 * c.threads;
    for (const double over : {1.0, 1.1, 1.5, 3.0}) {
      const auto limit = static_cast<std::uint64_t>(static_cast<double>(accepted) * over);
      const AllocationPeak peak;
      resize_lanczos3(image, c.to_width, c.to_height, c.threads, limit);
      EXPECT_LE(image.pixels.capacity() + peak.bytes(), limit + slack) << "limit x " << over;
    }
  }
}

}  // namespace
}  // namespace tw
