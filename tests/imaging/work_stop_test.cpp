// Imaging work asked to stop ends with the stop's own error wherever it looks: libjpeg's progress
// monitor, between the rows of PNG, GIF and TIFF, between OpenEXR's chunks and bands of rows,
// between resize bands, in libwebp's progress hook and between the attempts of the quality
// search.
#include "imaging/work_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/encode_samples.hpp"
#include "imaging/encode_webp.hpp"
#include "imaging/resize.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/fixture_dirs.hpp"

namespace tw {
namespace {

using test::kDecodeDir;
constexpr const char* kReason = "stopped: the file's time is up";

// The chain of the Error `work` throws, or nothing when it succeeds.
template <class Work>
std::vector<std::string> chain_of(Work&& work) {
  try {
    work();
  } catch (const Error& e) {
    return e.chain();
  }
  return {};
}

DecodedImage opaque_picture(std::uint32_t side) {
  DecodedImage image = allocate_image(side, side, PixelLayout::Rgb8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  return image;
}

TEST(WorkStop, DecodersEndWithTheStopsError) {
  const char* const files[] = {
      "jpeg_few_scans.jpg",  // progressive: the monitor runs in every scan
      "rgb.jpg",             // baseline: it runs as the rows are read out
      "rgb8.png",
      "interlaced.png",
      "interlaced.gif",
      "rgb8.tif",  // strips
      "tiled.tif",
      "rgb.exr",  // OpenEXR: between chunks and between bands of rows
      "tiled.exr",
      "exr_luminance_tall.exr",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    WorkStop stop(kReason);
    stop.request();
    const WorkStopScope scope(stop);
    const std::string path = kDecodeDir + file;
    EXPECT_EQ(chain_of([&] { load_oriented_image(path, 1); }),
              (std::vector<std::string>{"Failed to decode: " + path, kReason}));
  }
}

TEST(WorkStop, ResizeAndEncodersEndWithTheStopsError) {
  const DecodedImage picture = opaque_picture(64);
  WorkStop stop(kReason);
  stop.request();
  const WorkStopScope scope(stop);
  const std::vector<std::string> stopped{kReason};
  EXPECT_EQ(chain_of([&] { resize_lanczos3(picture, 16, 16, 3); }), stopped);
  EXPECT_EQ(chain_of([&] { encode_image(picture, OutputFormat::WebP, 80, std::nullopt); }),
            stopped);
  EXPECT_EQ(chain_of([&] { encode_image(picture, OutputFormat::Avif, 80, std::nullopt); }),
            stopped);
}

// libwebp's own hook, without the search's look before the attempt.
TEST(WorkStop, WebpEncodeStopsInsideLibwebp) {
  const DecodedImage picture = opaque_picture(64);
  const Rgb8Pixels pixels(picture);
  WorkStop stop(kReason);
  const WorkStopScope scope(stop);
  EXPECT_FALSE(encode_webp(pixels, 80).empty());
  stop.request();
  EXPECT_EQ(chain_of([&] { encode_webp(pixels, 80); }), std::vector<std::string>{kReason});
}

// A stop asked for during an attempt ends the search before the next one.
TEST(WorkStop, QualitySearchStopsBetweenAttempts) {
  WorkStop stop(kReason);
  const WorkStopScope scope(stop);
  std::vector<int> attempts;
  const auto chain = chain_of([&] {
    search_quality(90, 1, [&](std::uint8_t q) {
      attempts.push_back(q);
      if (q == 80) stop.request();
      return std::vector<std::uint8_t>(5000);
    });
  });
  EXPECT_EQ(chain, std::vector<std::string>{kReason});
  EXPECT_EQ(attempts, (std::vector<int>{90, 85, 80}));
}

// An AVIF encode runs to its end once started, so one that would pass the time its work has
// left, at what the work's last AVIF encode cost per pixel, never starts; one that fits does,
// and so does the work's first, which has nothing to go by.
TEST(WorkStop, AnAvifEncodeThatWouldPassTheTimeLeftDoesNotStart) {
  std::chrono::nanoseconds left = std::chrono::nanoseconds(1);
  WorkStop stop(kReason);
  stop.watch_time_left(
      [](const void* context) noexcept {
        return *static_cast<const std::chrono::nanoseconds*>(context);
      },
      &left);
  const WorkStopScope scope(stop);
  const DecodedImage picture = opaque_picture(64);
  EXPECT_FALSE(encode_image(picture, OutputFormat::Avif, 80, std::nullopt).bytes.empty());
  ASSERT_TRUE(stop.avif_cost());
  EXPECT_GT(*stop.avif_cost(), 0.0);
  EXPECT_EQ(chain_of([&] { encode_image(picture, OutputFormat::Avif, 80, std::nullopt); }),
            std::vector<std::string>{kReason});
  EXPECT_FALSE(stop.requested());
  left = std::chrono::hours(1);
  EXPECT_FALSE(encode_image(picture, OutputFormat::Avif, 80, std::nullopt).bytes.empty());
}

// Threads that work for the stop's work charge it their CPU time, and its owner hears of each
// charge: the colour conversion's band threads, one band each, and libaom's threads, which one
// encode at a time may spread over.
TEST(WorkStop, HelperThreadsChargeTheirCpuTime) {
  struct Heard {
    std::atomic<int> charges{0};
    std::atomic<std::int64_t> last{0};
  } heard;
  WorkStop stop(kReason);
  stop.watch_charges(
      [](void* context, std::chrono::nanoseconds total) noexcept {
        auto* h = static_cast<Heard*>(context);
        ++h->charges;
        h->last = total.count();
      },
      &heard);
  const WorkStopScope scope(stop);
  const DecodedImage picture = opaque_picture(1024);
  const Rgb8Pixels pixels(picture);
  {
    const AvifSource source(pixels, 4);  // four bands of 256 rows, three on helpers
    EXPECT_EQ(heard.charges, 3);
    EXPECT_GT(stop.charged().count(), 0);
    EXPECT_EQ(heard.last, stop.charged().count());
    if (usable_cpu_count() < 2) GTEST_SKIP() << "one CPU: libaom gets no threads";
    set_concurrent_encodes(1);
    const std::chrono::nanoseconds before = stop.charged();
    EXPECT_FALSE(encode_avif(source, 80).empty());
    set_concurrent_encodes(2);
    EXPECT_GT(stop.charged(), before);
  }
}

// A stop not asked for, or asked for in a scope that has ended, changes nothing; scopes nest.
TEST(WorkStop, OnlyTheStopInScopeCounts) {
  const std::string path = kDecodeDir + "jpeg_few_scans.jpg";
  WorkStop idle("idle");
  const WorkStopScope outer(idle);
  {
    WorkStop stop(kReason);
    stop.request();
    const WorkStopScope inner(stop);
    EXPECT_EQ(current_work_stop(), &stop);
    EXPECT_EQ(chain_of([&] { load_oriented_image(path, 1); }).back(), kReason);
  }
  EXPECT_EQ(current_work_stop(), &idle);
  EXPECT_EQ(load_oriented_image(path, 1).width, 4096u);
  EXPECT_EQ(resize_lanczos3(opaque_picture(64), 16, 16, 3).width, 16u);
  EXPECT_FALSE(encode_image(opaque_picture(64), OutputFormat::WebP, 80, 1).bytes.empty());
}

}  // namespace
}  // namespace tw
