/*
 * Compresses an 8-bit RGB or RGBA picture to lossy WebP in memory with libwebp. The configuration
 * is settled first, then the pixels are imported into a WebPPicture, and the encode appends its
 * output to a memory writer whose bytes are copied into the result. Scope guards release libwebp's
 * buffers even when an Error is thrown, and libwebp's error codes become the text of that Error.
 * The current work stop, if there is one, can end the encode from its progress hook.
 */
#include "imaging/encode_webp.hpp"

#include <webp/encode.h>

#include <climits>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "imaging/work_stop.hpp"

namespace tw {

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points out codes
// a newer libwebp adds. Such values, like the end marker, get the fallback text.
const char* encoding_error_text(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_OK:
      return "ok";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory for the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER:
      return "missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "picture too large (at most 16383 pixels a side)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
      return "partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    case VP8_ENC_ERROR_USER_ABORT:
      return "aborted";
    case VP8_ENC_ERROR_LAST:
      break;
  }
  return "unknown error";
}

[[noreturn]] void fail(const char* cause) {
  throw Error(cause).context("WebP encoding failed");
}

// Frees the buffers the picture owns, not the struct itself, which is a local of encode_webp.
struct PictureFree {
  void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct WriterClear {
  void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

}  // namespace

std::vector<std::uint8_t> encode_webp(const Rgb8Pixels& pixels, std::uint8_t quality) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw Error("libwebp version mismatch");
  config.lossless = 0;
  config.quality = static_cast<float>(quality);
  config.alpha_compression = 1;
  if (!WebPValidateConfig(&config)) fail("invalid configuration");

  // Tested before the narrowing casts below: with sides of at most 16383 and 4 channels the stride
  // is at most 65532, which fits an int.
  if (pixels.width() > WEBP_MAX_DIMENSION || pixels.height() > WEBP_MAX_DIMENSION)
    fail(encoding_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw Error("libwebp version mismatch");
  picture.width = static_cast<int>(pixels.width());
  picture.height = static_cast<int>(pixels.height());
  // Imported straight into YUV: WebPEncode would turn ARGB into the same YUV with the same
  // routine, so the file is identical and one full-picture pass is saved.
  picture.use_argb = 0;
  // Owned before the import, so that buffers of a failed import are freed too.
  std::unique_ptr<WebPPicture, PictureFree> picture_owner(&picture);
  const int stride = static_cast<int>(pixels.stride());
  const int imported = pixels.has_alpha() ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                                          : WebPPictureImportRGB(&picture, pixels.data(), stride);
  if (!imported) fail(encoding_error_text(picture.error_code));

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, WriterClear> writer_owner(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  // libwebp reports its progress through the encode, which is where a long one can stop.
  picture.user_data = const_cast<WorkStop*>(current_work_stop());
  // Returning 0 makes libwebp give up with VP8_ENC_ERROR_USER_ABORT; without a work stop the
  // encode runs on.
  picture.progress_hook = [](int, const WebPPicture* p) -> int {
    const auto* stop = static_cast<const WorkStop*>(p->user_data);
    return stop == nullptr || !stop->requested();
  };
  if (!WebPEncode(&config, &picture)) {
    // An abort comes from the hook, so the work stop gets to raise its own exception first; if it
    // returns, the plain "aborted" error follows.
    if (picture.error_code == VP8_ENC_ERROR_USER_ABORT) check_work_stop();
    fail(encoding_error_text(picture.error_code));
  }
  // The bytes are copied before writer_owner clears the buffer they lie in.
  return {writer.mem, writer.mem + writer.size};
}

}  // namespace tw
