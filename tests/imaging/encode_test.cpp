/*
 * Checks the path from a decoded picture to a WebP or AVIF file, from the arithmetic up to whole
 * encodes. The first tests pin the AVIF helpers: quality to index to libaom quantizer, threads,
 * tiles, and the memory estimate that refuses a picture early. The rest encode computed pictures
 * or fixtures with `encode_image`, then read the result back with libwebp or libavif, or compare
 * it with what a second route to the same result gives. `gradient` and `noise` use no outside
 * randomness, so these comparisons are repeatable.
 */
#include "imaging/encode.hpp"

#include <avif/avif.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/types.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/file_io.hpp"
#include "imaging/decode.hpp"
#include "imaging/encode_avif.hpp"
#include "imaging/encode_samples.hpp"
#include "tests/fixtures_dir.hpp"
#include "tests/imaging/allocation_peak.hpp"

namespace tw {
namespace {

using ::testing::HasSubstr;

TEST(AvifQuantizer, IndexForEachQuality) {
  // The curve is not straight: from 100 to 85 five points of quality add 33 to the index, from 82
  // to 81 one point adds just 1, and from 25 to 1 the index grows by 61 over 24 points. The pairs
  // at 82 and 81 straddle the bend.
  const std::pair<int, int> cases[] = {
      {100, 0},  {95, 33},  {90, 66},  {85, 99},  {82, 119}, {81, 120},
      {80, 121}, {75, 128}, {50, 159}, {40, 172}, {25, 191}, {1, 252},
  };
  for (const auto& [quality, index] : cases)
    EXPECT_EQ(avif_quantizer_index(static_cast<std::uint8_t>(quality)), index) << quality;
}

TEST(AvifQuantizer, NearestLibaomQuantizerWithTiesToTheBetterQuality) {
  // libaom's quantizers lie 4 index steps apart up to 61 (index 244), so 33 goes to 8 (index 32).
  // The last two steps are wider: 246 is nearer to 244 than to 249 and gives 61, 247 gives 62, and
  // 252, three away from both 249 and 255, takes the lower quantizer, 62.
  const std::pair<int, int> cases[] = {
      {0, 0},    {1, 0},    {3, 1},    {33, 8},   {66, 16},  // 64 and 68 are equally near
      {121, 30}, {128, 32}, {246, 61}, {247, 62}, {252, 62}, {255, 63},
  };
  for (const auto& [index, quantizer] : cases)
    EXPECT_EQ(avif_quantizer_from_index(static_cast<std::uint8_t>(index)), quantizer) << index;
}

TEST(AvifQuantizer, ThreadsAreSharedAmongConcurrentEncodes) {
  // The share is rounded down, so that the encodes together do not use more threads than there
  // are: 8 / 3 gives 2. It never drops below 1, as 8 / 16 would, and zero encodes count as one.
  EXPECT_EQ(avif_thread_count(8, 2), 4);
  EXPECT_EQ(avif_thread_count(8, 3), 2);
  EXPECT_EQ(avif_thread_count(8, 16), 1);
  EXPECT_EQ(avif_thread_count(0, 2), 1);  // the machine's count unknown
  EXPECT_EQ(avif_thread_count(8, 0), 8);
}

// Up to one tile per thread, none under 512 x 512 on average, at most 32, the longer side split
// more; each case also holds with the sides swapped.
TEST(AvifTiles, OneTilePerThreadWherePicturesAreLargeEnough) {
  struct Case {
    int threads;
    std::uint32_t width, height;
    // Tiles are given as powers of two, the form libaom takes: 1 and 2 mean 2 rows by 4 columns, 8
    // tiles.
    int rows_log2, columns_log2;
  };
  // 1280 x 720 is about 3.5 areas of 512 x 512 and gives 4 tiles; 1920 x 1080 is about 7.9 and
  // gives 8. At 7680 x 4320 there are 64 threads and more than 126 such areas, so the cap of 32
  // decides.
  const Case cases[] = {
      {8, 3840, 2400, 1, 2},                       // a photograph: 8 tiles
      {1, 3840, 2400, 0, 0},                       // one thread: one tile, as without tiling
      {2, 3840, 2400, 0, 1}, {8, 256, 144, 0, 0},  // smaller than one tile's area
      {8, 854, 480, 0, 1},                         // two tiles' area
      {8, 1280, 720, 1, 1},                        // four
      {8, 1920, 1080, 1, 2}, {32, 3840, 2160, 2, 3}, {64, 7680, 4320, 2, 3},  // at most 32
      {8, 16384, 64, 0, 2},  // a strip: every split along its length
      {8, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const AvifTiles tiles = avif_tiles(c.threads, c.width, c.height);
    EXPECT_EQ(tiles.rows_log2, c.rows_log2) << c.threads << " " << c.width << "x" << c.height;
    EXPECT_EQ(tiles.columns_log2, c.columns_log2) << c.threads << " " << c.width << "x" << c.height;
    // Swapping the sides must swap the two results, so a tall picture is split more by rows: 1080
    // x 1920 gives 4 rows by 2 columns.
    const AvifTiles turned = avif_tiles(c.threads, c.height, c.width);
    EXPECT_EQ(turned.rows_log2, c.columns_log2) << c.threads << " " << c.height << "x" << c.width;
    EXPECT_EQ(turned.columns_log2, c.rows_log2) << c.threads << " " << c.height << "x" << c.width;
  }
}

// An AVIF encode holds its YUV planes and libaom's buffers, about 19.5 bytes a pixel (21.5 with
// alpha) and a few MiB: pictures past the limit by that measure are refused.
TEST(AvifEncodeSize, LibaomsNeedsCountAgainstTheLimit) {
  struct Case {
    std::uint32_t width, height;
    bool alpha;
    int threads;
    std::uint64_t bytes;
  };
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // In these cases the fixed part is 16 MiB plus 4 MiB a thread: 20 for one, 32 for four, 48 for
  // eight. The sum for 5000 x 5000 is 508,471,520, under the limit of 536,870,912; 5200 x 5200
  // comes to 548,251,520. In the last case 134,212,225 pixels x 21.5 end in half a byte, which is
  // dropped.
  const Case cases[] = {
      {2, 1, false, 1, 39 + 20 * kMiB},
      {2, 1, true, 1, 43 + 20 * kMiB},
      {4000, 3000, false, 4, 234'000'000 + 32 * kMiB},
      {5000, 5000, false, 1, 487'500'000 + 20 * kMiB},  // within the limit
      {5200, 5200, false, 1, 527'280'000 + 20 * kMiB},  // past it
      {11585, 11585, true, 8, 2'885'562'837 + 48 * kMiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(avif_encode_bytes(c.width, c.height, c.alpha, c.threads), c.bytes)
        << c.width << "x" << c.height;
}

TEST(AvifEncodeSize, APicturePastTheLimitIsRefusedBeforeItsPlanesExist) {
  // Not one byte of it is written; 5200 x 5200 needs 548 MB to encode.
  const DecodedImage picture = allocate_image_for_overwrite(5200, 5200, PixelLayout::Rgb8);
  // Made after the picture, so that the picture's own 81 MB stay out of the figure. The Y plane
  // alone would take 27 MB, far past the 64 KiB allowed below.
  const testing::AllocationPeak peak;
  try {
    encode_image(picture, OutputFormat::Avif, 80, std::nullopt);
    FAIL() << "encoded";
  } catch (const Error& e) {
    // The chain runs from the outer message to the cause. The decoded picture itself is within the
    // size limit, so the refusal has to come from the encode estimate.
    EXPECT_EQ(e.chain(), (std::vector<std::string>{
                             "AVIF encoding failed",
                             "picture too large to encode as AVIF: 5200x5200 needs more than "
                             "536870912 bytes"}));
  }
  EXPECT_LT(peak.bytes(), 64u * 1024);
}

TEST(AvifQuantizer, EncoderSettingsFollowTheQualityAndKeepSpeedAndAlpha) {
  // Quality, then the libaom colour quantizer (0..63) it must give.
  const std::pair<int, int> cases[] = {{100, 0}, {95, 8}, {80, 30}, {75, 32}, {1, 62}};
  // The two helpers above run in sequence: quality 95 gives index 33 and quantizer 8, quality 1
  // gives index 252 and quantizer 62.
  for (const auto& [quality, colour] : cases) {
    const AvifEncoderSettings settings = avif_encoder_settings(static_cast<std::uint8_t>(quality));
    EXPECT_EQ(settings.colour_quantizer, colour) << quality;
    EXPECT_EQ(settings.alpha_quantizer, 30) << quality;  // index 121, whatever the quality
    EXPECT_EQ(settings.speed, 6) << quality;
    EXPECT_EQ(settings.threads, avif_encode_threads()) << quality;
  }
}

// A picture of `layout` with a gradient in every channel and alpha that is not constant.
DecodedImage gradient(PixelLayout layout, std::uint32_t w = 37, std::uint32_t h = 21) {
  DecodedImage image = allocate_image(w, h, layout);
  const std::size_t channels = channel_count(layout);
  const std::size_t sample = bytes_per_sample(layout);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < channels; ++c) {
        // The shift of 11 per channel keeps the channels apart, so swapped channels would change
        // the result. At x = 10, y = 2, channel 1 the sum is 27, and 27 / 63 = 0.4286 is stored as
        // 109 in 8 bits or 28086 in 16.
        const double v = ((x + 3 * y + 11 * c) % 64) / 63.0;
        // Rows follow each other without padding. `y` is widened first so that the whole offset is
        // computed in `std::size_t`.
        std::uint8_t* at = image.pixels.data() + ((std::size_t{y} * w + x) * channels + c) * sample;
        if (sample == 1) {
          *at = static_cast<std::uint8_t>(v * 255);
        } else if (sample == 2) {
          const auto s = static_cast<std::uint16_t>(v * 65535);
          // Copying bytes avoids a store through a cast pointer, which would assume alignment and
          // type that a byte buffer does not promise.
          std::memcpy(at, &s, 2);
        } else {
          const auto s = static_cast<float>(v);
          std::memcpy(at, &s, 4);
        }
      }
  return image;
}

// What both readers below report, so that a test can check WebP and AVIF files with the same
// lines. `alpha` says that the file carries an alpha channel, not that some pixel is transparent.
struct Decoded {
  std::uint32_t width;
  std::uint32_t height;
  bool alpha;
};

Decoded decode_webp_back(const std::vector<std::uint8_t>& bytes) {
  int w = 0, h = 0;
  // EXPECT rather than ASSERT, here and in the other helpers that return a value: gtest's fatal
  // checks need a function returning void.
  EXPECT_TRUE(WebPGetInfo(bytes.data(), bytes.size(), &w, &h));
  WebPBitstreamFeatures features{};
  EXPECT_EQ(WebPGetFeatures(bytes.data(), bytes.size(), &features), VP8_STATUS_OK);
  // libwebp reports 1 for lossy and 2 for lossless files; the files here must be lossy.
  EXPECT_FALSE(features.format == 2) << "lossless";
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), features.has_alpha != 0};
}

Decoded decode_avif_back(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      avifDecoderDestroy);
  // libavif reads `bytes` in place, so the vector has to live as long as the decoder. The order is
  // fixed: parsing needs the source, and fetching the image needs the parsed file.
  EXPECT_EQ(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderParse(decoder.get()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderNextImage(decoder.get()), AVIF_RESULT_OK);
  // The image belongs to the decoder and goes with it on return, so the result takes plain values
  // and no pointer.
  const avifImage* image = decoder->image;
  EXPECT_EQ(image->exif.size, 0u);
  return {image->width, image->height, image->alphaPlane != nullptr};
}

TEST(EncodeImage, EveryLayoutEncodesToBothFormats) {
  const PixelLayout layouts[] = {
      PixelLayout::L8,     PixelLayout::La8,     PixelLayout::Rgb8,  PixelLayout::Rgba8,
      PixelLayout::L16,    PixelLayout::La16,    PixelLayout::Rgb16, PixelLayout::Rgba16,
      PixelLayout::Rgb32F, PixelLayout::Rgba32F,
  };
  for (const PixelLayout layout : layouts) {
    // The gradient's alpha varies, which is why alpha must survive into the file. An AVIF made
    // from alpha 255 throughout would come back without it.
    const DecodedImage image = gradient(layout);
    for (const OutputFormat format : {OutputFormat::WebP, OutputFormat::Avif}) {
      SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " to "
                                        << output_format_name(format));
      const EncodedImage encoded = encode_image(image, format, 75, std::nullopt);
      EXPECT_EQ(encoded.width, image.width);
      EXPECT_EQ(encoded.height, image.height);
      EXPECT_EQ(encoded.quality, 75);
      const Decoded back = format == OutputFormat::WebP ? decode_webp_back(encoded.bytes)
                                                        : decode_avif_back(encoded.bytes);
      EXPECT_EQ(back.width, image.width);
      EXPECT_EQ(back.height, image.height);
      EXPECT_EQ(back.alpha, has_alpha(layout));
    }
  }
}

// Fine detail everywhere, so that how much of it the encoder keeps shows in the size.
DecodedImage noise(std::uint32_t w = 96, std::uint32_t h = 64) {
  DecodedImage image = allocate_image(w, h, PixelLayout::Rgb8);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the fixed seed gives the same
    // sequence on all platforms.
    state = state * 1103515245 + 12345;
    // The top byte is used because the low bits of such a generator repeat after few steps. The
    // halves reach at most 125 + 127 = 252, so the sum fits a byte.
    image.pixels[i] = static_cast<std::uint8_t>((i % 251) / 2 + (state >> 24) / 2);
  }
  return image;
}

TEST(EncodeImage, LowerQualityGivesSmallerFiles) {
  const DecodedImage image = noise();
  for (const OutputFormat format : {OutputFormat::WebP, OutputFormat::Avif}) {
    // Starts again for each format, since sizes are compared within one format. The first encode
    // is under this value whatever its size.
    std::size_t larger = SIZE_MAX;
    for (const int quality : {100, 90, 75, 50, 25, 1}) {
      const std::size_t size =
          encode_image(image, format, static_cast<std::uint8_t>(quality), std::nullopt)
              .bytes.size();
      EXPECT_LT(size, larger) << output_format_name(format) << " at quality " << quality;
      larger = size;
    }
  }
}

TEST(EncodeImage, GreyJpegBecomesWebp) {
  // Orientation 6 swaps the sides, 16 x 8 to 8 x 16, so the size checked below also shows that the
  // upright picture was encoded.
  const DecodedImage grey =
      load_oriented_image(std::string(TIDEWELL_FIXTURES) + "/decode/grey.jpg", 6);
  ASSERT_EQ(grey.layout, PixelLayout::L8);
  const EncodedImage encoded = encode_image(grey, OutputFormat::WebP, 90, std::nullopt);
  int w = 0, h = 0;
  // libwebp allocates this buffer, and `WebPFree` has to release it. The pointer is null when
  // decoding fails, so the check that follows must stop the test before the pixel is read.
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> rgb(
      WebPDecodeRGB(encoded.bytes.data(), encoded.bytes.size(), &w, &h), WebPFree);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 16);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(rgb.get()[c], 128, 3);
}

TEST(EncodeImage, TheSearchRunsOnRealEncoders) {
  const DecodedImage image = gradient(PixelLayout::Rgb8, 64, 64);
  for (const OutputFormat format : {OutputFormat::WebP, OutputFormat::Avif}) {
    // 1000 KB is far above even the raw 12,288 bytes of a 64 x 64 RGB picture, so the first
    // attempt fits and the quality stays 90.
    const EncodedImage fits = encode_image(image, format, 90, 1000);
    EXPECT_EQ(fits.quality, 90);
    // No file fits in 0 KB, so the attempts are 50, 45 and 40. The last one is returned although
    // it is too large, and it must still be a complete file, which the read below shows.
    const EncodedImage floor = encode_image(image, format, 50, 0);
    EXPECT_EQ(floor.quality, 40);
    const Decoded back = format == OutputFormat::WebP ? decode_webp_back(floor.bytes)
                                                      : decode_avif_back(floor.bytes);
    EXPECT_EQ(back.width, 64u);
    EXPECT_EQ(back.height, 64u);
  }
}

TEST(EncodeImage, WebpRefusesPicturesOverItsSizeLimit) {
  const DecodedImage wide = allocate_image(16384, 1, PixelLayout::Rgb8);
  try {
    // 16384 is one more than libwebp allows for a side. With a target of 0 a mere miss would go on
    // to lower qualities and return a file; a refusal must come out as an error instead.
    encode_image(wide, OutputFormat::WebP, 80, 0);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "WebP encoding failed");
    EXPECT_THAT(e.full(), HasSubstr("16383"));
  }
}

// The picture is imported into libwebp as YUV directly; the file must be the one the ARGB
// import gives.
std::vector<std::uint8_t> webp_through_argb(const DecodedImage& image, float quality) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 0;
  config.quality = quality;
  config.alpha_compression = 1;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  // Has to be set before the import, because it decides whether libwebp stores ARGB there or
  // converts to YUV at once. With ARGB the conversion is left to `WebPEncode`.
  picture.use_argb = 1;
  const int stride = static_cast<int>(image.row_bytes());
  // Meant for Rgb8 and Rgba8: a layout other than Rgba8 is read as packed 8-bit RGB.
  EXPECT_TRUE(image.layout == PixelLayout::Rgba8
                  ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                  : WebPPictureImportRGB(&picture, image.pixels.data(), stride));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture));
  // Copied here because `WebPMemoryWriterClear` frees the writer's memory.
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&picture);
  WebPMemoryWriterClear(&writer);
  return bytes;
}

TEST(EncodeImage, WebpBytesMatchTheArgbImport) {
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    // The odd height leaves a last row without a partner for the halved chroma, a case in which
    // the two imports could differ.
    const DecodedImage image = gradient(layout, 70, 45);
    EXPECT_EQ(encode_image(image, OutputFormat::WebP, 80, std::nullopt).bytes,
              webp_through_argb(image, 80));
  }
}

// The YUV planes converted in bands on several threads must be those of one conversion.
TEST(EncodeImage, AvifConversionInBandsMatchesOneConversion) {
  for (const PixelLayout layout : {PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    // In 4:2:0 one chroma row covers two picture rows, so a band starting on an odd row would
    // average other pixels than the whole conversion does. Heights 1 and 131 end in an unpaired
    // row, and 1 and 2 hold fewer row pairs than the 3 passed to `AvifSource`.
    for (const std::uint32_t height : {1u, 2u, 131u, 200u}) {
      SCOPED_TRACE(::testing::Message() << "height " << height << " alpha " << has_alpha(layout));
      const DecodedImage image = gradient(layout, 77, height);
      const Rgb8Pixels pixels(image);
      const AvifSource bands(pixels, 3);

      std::unique_ptr<avifImage, decltype(&avifImageDestroy)> whole(
          avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV420),
          avifImageDestroy);
      // The conversion below takes its coefficients from the image, so the matrix must be set
      // first.
      whole->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
      avifRGBImage rgb;
      avifRGBImageSetDefaults(&rgb, whole.get());
      rgb.format = has_alpha(layout) ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
      // The field is not const because libavif uses the same struct for output; converting from
      // RGB to YUV reads the pixels and leaves them as they are.
      rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
      rgb.rowBytes = static_cast<std::uint32_t>(image.row_bytes());
      // This call also allocates the planes of `whole`.
      ASSERT_EQ(avifImageRGBToYUV(whole.get(), &rgb), AVIF_RESULT_OK);

      const auto plane = [](const avifImage* im, int c, std::uint32_t rows, std::uint32_t width) {
        const std::uint8_t* p = c < 3 ? im->yuvPlanes[c] : im->alphaPlane;
        const std::uint32_t stride = c < 3 ? im->yuvRowBytes[c] : im->alphaRowBytes;
        std::vector<std::uint8_t> out;
        // Takes the visible width of each row and leaves out the padding up to the stride, whose
        // bytes mean nothing and may differ between the two images.
        for (std::uint32_t y = 0; y < rows; ++y)
          out.insert(out.end(), p + y * stride, p + y * stride + width);
        return out;
      };
      // Rounded up so that the last odd column and row are compared too: width 77 gives 39, height
      // 131 gives 66.
      const std::uint32_t chroma_w = (image.width + 1) / 2, chroma_h = (image.height + 1) / 2;
      EXPECT_EQ(plane(bands.image(), 0, height, image.width),
                plane(whole.get(), 0, height, image.width));
      EXPECT_EQ(plane(bands.image(), 1, chroma_h, chroma_w),
                plane(whole.get(), 1, chroma_h, chroma_w));
      EXPECT_EQ(plane(bands.image(), 2, chroma_h, chroma_w),
                plane(whole.get(), 2, chroma_h, chroma_w));
      // Must stop the test on a mismatch, or plane 3 would be read through a null pointer.
      ASSERT_EQ(bands.image()->alphaPlane != nullptr, has_alpha(layout));
      if (has_alpha(layout)) {
        EXPECT_EQ(plane(bands.image(), 3, height, image.width),
                  plane(whole.get(), 3, height, image.width));
      }
    }
  }
}

// `matrix` is the value the file states, even where `rgb` was converted with another one. `rgb` is
// packed, three bytes a pixel without padding, so it compares index by index with the pixels of an
// Rgb8 picture.
struct AvifPixels {
  int matrix;
  std::vector<std::uint8_t> rgb;
};

// `read_as`, when given, replaces the matrix the file states, as a decoder that guessed wrongly
// would.
AvifPixels decode_avif_rgb(const std::vector<std::uint8_t>& bytes,
                           std::optional<avifMatrixCoefficients> read_as = std::nullopt) {
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      avifDecoderDestroy);
  EXPECT_EQ(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderParse(decoder.get()), AVIF_RESULT_OK);
  EXPECT_EQ(avifDecoderNextImage(decoder.get()), AVIF_RESULT_OK);
  const int stated = decoder->image->matrixCoefficients;
  // Comes after `stated` is saved and before the conversion, which reads the matrix from this
  // image.
  if (read_as) decoder->image->matrixCoefficients = *read_as;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, decoder->image);
  rgb.format = AVIF_RGB_FORMAT_RGB;
  std::vector<std::uint8_t> out(std::size_t{rgb.width} * rgb.height * 3);
  rgb.pixels = out.data();
  rgb.rowBytes = rgb.width * 3;
  EXPECT_EQ(avifImageYUVToRGB(decoder->image, &rgb), AVIF_RESULT_OK);
  return {stated, std::move(out)};
}

// `b` must hold at least as many values as `a`, and `a` must not be empty, since its size is the
// divisor. Values 10, 20 against 13, 19 give (3 + 1) / 2 = 2.
double mean_abs_difference(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

// The file names its colour matrix (BT.601, which decoders used to assume for the
// "unspecified" one written before), and the pixels a decoder shows stay those of the earlier
// encoder's file, made by tests/fixtures/encode/make_fixtures.sh, within the codec's noise.
TEST(EncodeImage, AvifStatesTheBt601MatrixAndKeepsThePreviousPixels) {
  const std::string dir = std::string(TIDEWELL_FIXTURES);
  const DecodedImage photo = load_oriented_image(dir + "/resize/photo.png", 1);
  ASSERT_EQ(photo.layout, PixelLayout::Rgb8);
  const AvifPixels now =
      decode_avif_rgb(encode_image(photo, OutputFormat::Avif, 70, std::nullopt).bytes);
  const std::string old_file = read_file(dir + "/encode/photo_q70_matrix2.avif");
  const AvifPixels before = decode_avif_rgb({old_file.begin(), old_file.end()});

  EXPECT_EQ(now.matrix, AVIF_MATRIX_COEFFICIENTS_BT601);
  // Makes sure the fixture is a file without a stated matrix; with another one the comparison
  // would not show that the pixels were kept across the change.
  ASSERT_EQ(before.matrix, AVIF_MATRIX_COEFFICIENTS_UNSPECIFIED);
  // The sizes are settled before `mean_abs_difference` walks the buffers, as it checks no length
  // itself.
  ASSERT_EQ(now.rgb.size(), photo.pixels.size());
  ASSERT_EQ(before.rgb.size(), photo.pixels.size());
  // The fixture is fine detail everywhere, so quality 70 moves its pixels by about 7.7 levels
  // on average, and two encodes that differ only in rounding of the colour conversion end up
  // about 3 levels apart. Reading the file as BT.709 instead (the colours a wrong matrix gives)
  // moves them further than the bound.
  const double between = mean_abs_difference(now.rgb, before.rgb.data());
  const double loss_now = mean_abs_difference(now.rgb, photo.pixels.data());
  const double loss_before = mean_abs_difference(before.rgb, photo.pixels.data());
  // The bounds follow the loss of the earlier file instead of fixed levels. With a loss of 7.7 the
  // two files may differ by up to 3.85, and the new loss may reach about 8.1.
  EXPECT_LT(between, 0.5 * loss_before) << loss_now << " " << loss_before;
  EXPECT_LT(loss_now, loss_before * 1.05);
  const std::vector<std::uint8_t> bytes_now(
      encode_image(photo, OutputFormat::Avif, 70, std::nullopt).bytes);
  const AvifPixels misread = decode_avif_rgb(bytes_now, AVIF_MATRIX_COEFFICIENTS_BT709);
  // Shows that the bound can tell the matrices apart: a file read with the wrong one must land
  // beyond it.
  EXPECT_GT(mean_abs_difference(misread.rgb, before.rgb.data()), 0.5 * loss_before);
  // Puts the figure into the test report as a whole number; the factor of 1000 keeps three
  // decimals.
  RecordProperty("mean_difference_x1000", static_cast<int>(between * 1000));
}

// A picture handed over for good gives the same file; for AVIF its pixels are gone afterwards
// (freed before the encode), for WebP they stay.
TEST(EncodeImage, PictureGivenUpGivesTheSameFile) {
  for (const OutputFormat format : {OutputFormat::WebP, OutputFormat::Avif}) {
    SCOPED_TRACE(output_format_name(format));
    const DecodedImage kept = gradient(PixelLayout::Rgba8);
    DecodedImage given = gradient(PixelLayout::Rgba8);
    // A target of 1 KB may take the search through several qualities. For the AVIF picture given
    // up below, those attempts must then work without the freed pixels and still match this
    // result.
    const EncodedImage a = encode_image(kept, format, 70, 1);
    const EncodedImage b = encode_image(std::move(given), format, 70, 1);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.quality, b.quality);
    // Compared with `kept`, because `given` has been moved from.
    EXPECT_EQ(b.width, kept.width);
    EXPECT_EQ(b.height, kept.height);
    // Reading `given` after the move is deliberate: whether its pixels were released is the
    // behaviour under test.
    EXPECT_EQ(given.pixels.empty(),
              format == OutputFormat::Avif);  // NOLINT(bugprone-use-after-move)
  }
}

// Opaque pictures are handed to libavif without an alpha channel; that must not change the
// file compared with the same picture with alpha 255 everywhere.
TEST(EncodeImage, OpaqueRgbaGivesTheSameAvifAsRgb) {
  const DecodedImage rgb = gradient(PixelLayout::Rgb8);
  DecodedImage rgba = allocate_image(rgb.width, rgb.height, PixelLayout::Rgba8);
  // `i` steps over three bytes and `o` over four, so both pictures have the same colours and
  // differ just by the added 255.
  for (std::size_t i = 0, o = 0; i < rgb.pixels.size(); i += 3, o += 4) {
    std::memcpy(&rgba.pixels[o], &rgb.pixels[i], 3);
    rgba.pixels[o + 3] = 255;
  }
  EXPECT_EQ(encode_image(rgb, OutputFormat::Avif, 70, std::nullopt).bytes,
            encode_image(rgba, OutputFormat::Avif, 70, std::nullopt).bytes);
}

}  // namespace
}  // namespace tw
