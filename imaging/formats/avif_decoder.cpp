#include "imaging/formats/avif_decoder.hpp"

#include <avif/avif.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

struct DecoderDestroy {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

void check(avifResult result, const avifDecoder& decoder) {
  if (result == AVIF_RESULT_OK) return;
  std::string cause = avifResultToString(result);
  if (decoder.diag.error[0] != '\0') cause = fmt::format("{} ({})", cause, decoder.diag.error);
  throw Error(std::move(cause));
}

// Bytes of the YUV (and alpha) planes the codec decodes into.
std::uint64_t plane_bytes(const avifImage& image, bool alpha) {
  const std::uint64_t samples = std::uint64_t{image.width} * image.height;
  std::uint64_t per_two_pixels = 2;  // luma only
  switch (image.yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV444:
      per_two_pixels = 6;
      break;
    case AVIF_PIXEL_FORMAT_YUV422:
      per_two_pixels = 4;
      break;
    case AVIF_PIXEL_FORMAT_YUV420:
      per_two_pixels = 3;
      break;
    default:
      break;
  }
  const std::uint64_t bytes_per_sample = image.depth > 8 ? 2 : 1;
  return (samples * per_two_pixels / 2 + (alpha ? samples : 0)) * bytes_per_sample;
}

}  // namespace

DecodedImage decode_avif(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
  if (!decoder) throw Error("out of memory");
  decoder->maxThreads = 1;
  check(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()), *decoder);
  check(avifDecoderParse(decoder.get()), *decoder);
  const avifImage& header = *decoder->image;
  const bool alpha = decoder->alphaPresent != AVIF_FALSE;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_decoded_size(header.width, header.height, layout, plane_bytes(header, alpha));
  check_work_stop();
  check(avifDecoderNextImage(decoder.get()), *decoder);

  avifImage* image = decoder->image;
  DecodedImage out = allocate_image_for_overwrite(image->width, image->height, layout);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  rgb.depth = 8;
  rgb.pixels = out.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(out.row_bytes());
  check(avifImageYUVToRGB(image, &rgb), *decoder);
  return out;
}

}  // namespace tw
