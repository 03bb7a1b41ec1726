// The small decoders of our own, checked against ImageMagick's reading of the same fixtures,
// stored next to them as 16-bit big-endian RGBA ("<fixture>.rgba16"); make_fixtures.sh in the
// fixture folder rebuilds both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/decoded_image.hpp"
#include "imaging/image_meta.hpp"
#include "imaging/probe.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/temp_dir.hpp"

namespace tw {
namespace {

std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(TIDEWELL_FIXTURES) / "formats" / name;
}

// Returns the file as raw bytes in a string, so the same helper serves the encoded pictures and
// their ".rgba16" references.
std::string fixture(const std::string& name) {
  return read_file(fixture_path(name));
}

// Any layout widened to 16-bit RGBA, grey repeated into the colour channels and float
// clamped to 0..1, as ImageMagick writes raw RGBA.
std::vector<std::uint16_t> to_rgba16(const DecodedImage& image) {
  // Grey layouts have one or two channels and colour ones three or four; every index below is
  // built from this count.
  const std::size_t channels = channel_count(image.layout);
  const std::size_t sample_size = bytes_per_sample(image.layout);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  auto sample = [&](std::size_t i) -> std::uint16_t {
    const std::uint8_t* p = image.pixels.data() + i * sample_size;
    // 257 spreads a byte over the full 16-bit range without rounding: 255 * 257 = 65535 and 0x80
    // becomes 0x8080.
    if (sample_size == 1) return static_cast<std::uint16_t>(*p * 257);
    if (sample_size == 2) {
      std::uint16_t v;
      // The pixels lie in a byte buffer, so wider samples are copied out rather than read through
      // a cast pointer, which could break alignment and aliasing rules. No bytes are swapped:
      // decoders must deliver samples in the machine's own order.
      std::memcpy(&v, p, 2);
      return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    // Clamping comes first because a value above 1 would not fit the 16-bit result. 0.5 gives
    // 32767.5, which lround takes to 32768.
    return static_cast<std::uint16_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 65535));
  };
  std::vector<std::uint16_t> out;
  out.reserve(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Counted in samples, not bytes; the lambda multiplies by the sample size.
    const std::size_t base = i * channels;
    const std::uint16_t first = sample(base);
    const bool grey = channels < 3;
    out.push_back(first);
    out.push_back(grey ? first : sample(base + 1));
    out.push_back(grey ? first : sample(base + 2));
    // Alpha is the last channel of a pixel, at base + 1 for grey with alpha and base + 3 for RGBA.
    // Layouts without it count as opaque.
    out.push_back(has_alpha(image.layout) ? sample(base + channels - 1) : 65535);
  }
  return out;
}

std::vector<std::uint16_t> expected_rgba16(const std::string& name) {
  const std::string raw = fixture(name + ".rgba16");
  std::vector<std::uint16_t> out(raw.size() / 2);
  // The high byte comes first, so 0x12 0x34 gives 0x1234 on any machine. Each char goes through
  // uint8_t before it is widened, since a signed char of 0x80 or more would otherwise smear its
  // sign over the upper bits.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(raw[2 * i]) << 8 |
                                        static_cast<std::uint8_t>(raw[2 * i + 1]));
  return out;
}

// One row of the table, serving both tests below. The size is checked against the decoder and the
// probe alike, and a tolerance of 0 demands identical samples.
struct FixtureCase {
  const char* file;
  PixelLayout layout;
  std::uint32_t width;
  std::uint32_t height;
  // Largest difference allowed per sample, in 16-bit steps.
  int tolerance;
};

// 8-bit steps in 16-bit units.
constexpr int k8 = 257;

// A width of 13 is awkward on purpose for padded and packed rows: 13 RGB pixels take 39 bytes,
// which BMP pads to 40, and a 1-bit row ends inside its second byte. In DXT files 13 by 7 leaves
// partly used 4 by 4 blocks at the right and bottom. The layout column also fixes how samples
// widen: a maxval of 15 stays in 8 bits, while 1023 needs 16.
const FixtureCase kFixtures[] = {
    {"bmp-24-v3.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-24-v5.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-topdown.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-555.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-565.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-32a.bmp", PixelLayout::Rgba8, 13, 7, 0},
    {"bmp-pal1.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-pal4.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-pal8.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-rle8.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"bmp-core4.bmp", PixelLayout::Rgb8, 13, 7, 0},
    {"ico-32.ico", PixelLayout::Rgba8, 13, 7, 0},
    {"ico-pal.ico", PixelLayout::Rgba8, 13, 7, 0},
    {"ico-multi.ico", PixelLayout::Rgba8, 24, 24, 0},  // the largest entry
    {"ico-png.ico", PixelLayout::Rgba8, 13, 7, 0},
    {"tga-24.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"tga-24-rle.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"tga-32.tga", PixelLayout::Rgba8, 13, 7, 0},
    {"tga-32-rle.tga", PixelLayout::Rgba8, 13, 7, 0},
    {"tga-map.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"tga-map-rle.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"tga-grey.tga", PixelLayout::L8, 13, 7, 0},
    {"tga-grey-rle.tga", PixelLayout::L8, 13, 7, 0},
    {"tga-top-left.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"tga-right-left.tga", PixelLayout::Rgb8, 13, 7, 0},
    {"pnm-p1.pbm", PixelLayout::L8, 13, 7, 0},
    {"pnm-p2.pgm", PixelLayout::L8, 13, 7, 0},
    {"pnm-p3.ppm", PixelLayout::Rgb8, 13, 7, 0},
    {"pnm-p4.pbm", PixelLayout::L8, 13, 7, 0},
    {"pnm-p5.pgm", PixelLayout::L8, 13, 7, 0},
    {"pnm-p6.ppm", PixelLayout::Rgb8, 13, 7, 0},
    {"pnm-p5-16.pgm", PixelLayout::L16, 13, 7, 0},
    {"pnm-p6-16.ppm", PixelLayout::Rgb16, 13, 7, 0},
    {"pnm-p6-maxval15.ppm", PixelLayout::Rgb8, 13, 7, 0},
    {"pnm-p3-maxval1023.ppm", PixelLayout::Rgb16, 13, 7, 1},  // rounding
    {"pam-bw.pam", PixelLayout::L8, 13, 7, 0},
    {"pam-grey.pam", PixelLayout::L8, 13, 7, 0},
    {"pam-grey-alpha.pam", PixelLayout::La8, 13, 7, 0},
    {"pam-rgb.pam", PixelLayout::Rgb8, 13, 7, 0},
    {"pam-rgba.pam", PixelLayout::Rgba8, 13, 7, 0},
    {"pam-rgba16.pam", PixelLayout::Rgba16, 13, 7, 0},
    {"farbfeld.ff", PixelLayout::Rgba16, 13, 7, 0},
    // All values lie below 1, where 16-bit samples hold RGBE exactly.
    {"hdr-rle.hdr", PixelLayout::Rgb32F, 13, 7, 0},
    {"hdr-flat.hdr", PixelLayout::Rgb32F, 7, 7, 0},
    // The colours interpolated between a block's end points are rounded differently from one
    // decoder to the next.
    {"dds-dxt1.dds", PixelLayout::Rgba8, 13, 7, k8},
    {"dds-dxt5.dds", PixelLayout::Rgba8, 13, 7, k8},
    {"dds-none.dds", PixelLayout::Rgba8, 13, 7, 0},
    {"dds-rgb.dds", PixelLayout::Rgba8, 13, 7, 0},
};

// Holds no state; it only ties the tests to their parameter type.
class FixtureTest : public testing::TestWithParam<FixtureCase> {};

// The size checks are ASSERTs because to_rgba16 walks width times height pixels without looking at
// the buffer's length. A wrong layout only gets an EXPECT, so the samples are still compared and
// reported.
TEST_P(FixtureTest, MatchesTheReferenceDecodingAndTheProbe) {
  const FixtureCase& c = GetParam();
  const DecodedImage image = load_oriented_image(fixture_path(c.file), 1);
  EXPECT_EQ(image.layout, c.layout);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  ASSERT_EQ(image.pixels.size(), image.row_bytes() * image.height);
  const ImageMeta meta = probe_image(fixture_path(c.file));
  EXPECT_EQ(meta.width, c.width);
  EXPECT_EQ(meta.height, c.height);

  const auto actual = to_rgba16(image);
  const auto expected = expected_rgba16(c.file);
  // Must hold before the loop, which uses one index for both vectors.
  ASSERT_EQ(actual.size(), expected.size());
  // Only the worst sample is remembered, so a broken decoder gives one message per picture instead
  // of hundreds. With four samples to a pixel and a width of 13, index 57 is pixel 14, thus column
  // 1, row 1, channel 1.
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const int diff = std::abs(int{actual[i]} - int{expected[i]});
    if (diff > worst) {
      worst = diff;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, c.tolerance) << "at pixel " << worst_at / 4 % c.width << ","
                                << worst_at / 4 / c.width << " channel " << worst_at % 4 << ": "
                                << actual[worst_at] << " instead of " << expected[worst_at];
}

// Cuts each fixture inside its header and inside its data. Every cut must end in an Error; an
// exception of another type escapes the catch and fails the test too.
TEST_P(FixtureTest, TruncatedCopiesFailToDecode) {
  const FixtureCase& c = GetParam();
  const std::string whole = fixture(c.file);
  const TempDir dir;
  const auto path = dir.path() / c.file;  // the same name: TGA is known by its extension only
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{10}, whole.size() / 2, whole.size() * 3 / 4}) {
    write_file(path, whole.substr(0, length));
    try {
      load_oriented_image(path, 1);
      ADD_FAILURE() << c.file << " cut to " << length << " bytes decoded";
    } catch (const Error& e) {
      // The outer message names the file, and the chain must hold at least one more entry, so the
      // underlying cause may not get lost on the way up.
      EXPECT_EQ(e.message(), "Failed to decode: " + path.string()) << length;
      EXPECT_GE(e.chain().size(), 2u);
    }
  }
}

// GoogleTest accepts only letters, digits and underscores here, so "bmp-24-v3.bmp" becomes
// "bmp_24_v3_bmp". Names must stay unique: two fixtures differing only in punctuation would clash.
std::string case_name(const testing::TestParamInfo<FixtureCase>& info) {
  std::string name = info.param.file;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Runs both tests for each row, so a new fixture needs just a table row and its two files.
INSTANTIATE_TEST_SUITE_P(Formats, FixtureTest, testing::ValuesIn(kFixtures), case_name);

}  // namespace
}  // namespace tw
