/*
 * Decodes a still WebP held in memory into an RGB or RGBA image. The bitstream features are read
 * first, so animations and empty sizes are refused and the layout is known before a pixel buffer
 * is allocated. libwebp then writes straight into that buffer. A header failure is reported with
 * the text of its libwebp status, a failure in the pixels with one fixed message.
 */
#include "imaging/formats/webp_decoder.hpp"

#include <webp/decode.h>

#include <string>

#include "base/error.hpp"

namespace tw {

namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "corrupt WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated WebP data";
  }
  // Reached only by a status value outside the cases above.
  return "WebP decoding failed";
}

}  // namespace

DecodedImage decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) throw Error(status_text(status));
  if (features.has_animation) throw Error("animated WebP is not supported");
  if (features.width <= 0 || features.height <= 0) throw Error("WebP has no pixels");

  // Alpha chooses both this layout and the decode call below, and the two must agree: the RGBA
  // call writes 4 bytes a pixel, the RGB call 3.
  const PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // libwebp fills the whole buffer or returns nothing.
  DecodedImage image =
      allocate_image_for_overwrite(static_cast<std::uint32_t>(features.width),
                                   static_cast<std::uint32_t>(features.height), layout);
  const int stride = static_cast<int>(image.row_bytes());
  const std::uint8_t* done =
      features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(),
                                              image.pixels.size(), stride)
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(),
                                             image.pixels.size(), stride);
  if (done == nullptr) throw Error("corrupt WebP data");
  return image;
}

}  // namespace tw
