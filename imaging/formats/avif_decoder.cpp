#include "imaging/formats/avif_decoder.hpp"

#include <avif/avif.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/formats/avif_items.hpp"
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
  // Each tile of a grid is a picture of its own, and libavif gives each its own AV1 decoder:
  // 4,096 tiles of a 48 MiB picture took 18 s and 1.6 GB. A plan's own results are one picture.
  for (const std::string& type : avif_item_types(bytes))
    if (type == "grid") throw Error("AVIF grids are not read");
  std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
  if (!decoder) throw Error("out of memory");
  decoder->maxThreads = 1;
  check(avifDecoderSetIOMemory(decoder.get(), bytes.data(), bytes.size()), *decoder);
  // The still picture only, never a sequence of frames.
  check(avifDecoderSetSource(decoder.get(), AVIF_DECODER_SOURCE_PRIMARY_ITEM), *decoder);
  check(avifDecoderParse(decoder.get()), *decoder);
  const avifImage& header = *decoder->image;
  const bool alpha = decoder->alphaPresent != AVIF_FALSE;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_decoded_size(header.width, header.height, layout, plane_bytes(header, alpha));
  // The AV1 decoder, which sizes its frames by the coded stream, takes none larger than the
  // picture the file states (within the size limit, so the product fits).
  decoder->imageSizeLimit = std::max<std::uint32_t>(1, header.width * header.height);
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
