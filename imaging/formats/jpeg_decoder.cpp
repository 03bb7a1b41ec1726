#include "imaging/formats/jpeg_decoder.hpp"

#include <turbojpeg.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "imaging/formats/jpeg_scans.hpp"

namespace tw {

namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// TurboJPEG reports libjpeg's errors and warnings through its return values and keeps the text
// in the handle; it never prints or exits.
[[noreturn]] void fail(void* handle) {
  throw Error(tjGetErrorStr2(handle));
}

// Most warnings (stray bytes between markers and the like) still leave a complete picture and
// are let pass. Running out of data is a warning to libjpeg too, but the rows it never got
// would come back filled in grey, so a cut-off file fails like any corrupt one.
void check(int result, void* handle) {
  if (result == 0) return;
  if (tjGetErrorCode(handle) != TJERR_WARNING) fail(handle);
  const std::string_view text = tjGetErrorStr2(handle);
  if (text.find("remature end") != std::string_view::npos) fail(handle);
}

// TurboJPEG hands out CMYK as Adobe applications store it, inverted: 255 means no ink. The
// colours are written over the inks in the same buffer; each pixel's inks are read before its
// colours go in, and the colours never reach a later pixel's inks.
void cmyk_to_rgb_in_place(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0, o = 0; i < count * 4; i += 4, o += 3) {
    const unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
    pixels[o] = static_cast<std::uint8_t>((c * k + 127) / 255);
    pixels[o + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    pixels[o + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// An open decompressor over one file whose header has been read and whose full-size picture
// passed the size guard.
struct JpegSource {
  TjHandle handle;
  int width = 0;
  int height = 0;
  bool cmyk = false;
  bool grey = false;
};

JpegSource open_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > ULONG_MAX) throw Error("JPEG data too large");
  if (count_jpeg_scans(bytes, kMaxJpegScans) > kMaxJpegScans)
    throw Error("JPEG has more than " + std::to_string(kMaxJpegScans) + " scans");
  JpegSource source{TjHandle(tjInitDecompress())};
  if (!source.handle) fail(nullptr);
  int subsampling = 0, colorspace = 0;
  check(tjDecompressHeader3(source.handle.get(), bytes.data(), bytes.size(), &source.width,
                            &source.height, &subsampling, &colorspace),
        source.handle.get());
  if (source.width <= 0 || source.height <= 0) throw Error("JPEG has no pixels");
  source.cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  source.grey = colorspace == TJCS_GRAY;
  // The buffer the full-size decode allocates (CMYK goes through four samples a pixel), so a
  // reduced decode refuses exactly the files the full one refuses.
  check_decoded_size(static_cast<std::uint32_t>(source.width),
                     static_cast<std::uint32_t>(source.height),
                     source.cmyk   ? PixelLayout::Rgba8
                     : source.grey ? PixelLayout::L8
                                   : PixelLayout::Rgb8);
  return source;
}

DecodedImage decompress(const JpegSource& source, std::span<const std::uint8_t> bytes,
                        tjscalingfactor factor) {
  const int width = TJSCALED(source.width, factor);
  const int height = TJSCALED(source.height, factor);
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  if (source.cmyk) {
    // One buffer of four bytes a pixel, turned into RGB where it is: a second buffer for the
    // colours would hold the picture almost twice.
    DecodedImage image = allocate_image_for_overwrite(w, h, PixelLayout::Rgba8);
    check(tjDecompress2(source.handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width,
                        0, height, TJPF_CMYK, 0),
          source.handle.get());
    cmyk_to_rgb_in_place(image.pixels.data(), std::size_t{w} * h);
    image.layout = PixelLayout::Rgb8;
    image.pixels.resize(std::size_t{w} * h * 3);
    return image;
  }
  // TurboJPEG writes every row or fails; after a warning it still decodes to the last row.
  DecodedImage image =
      allocate_image_for_overwrite(w, h, source.grey ? PixelLayout::L8 : PixelLayout::Rgb8);
  check(tjDecompress2(source.handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width,
                      0, height, source.grey ? TJPF_GRAY : TJPF_RGB, 0),
        source.handle.get());
  return image;
}

}  // namespace

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes) {
  return decompress(open_jpeg(bytes), bytes, tjscalingfactor{1, 1});
}

ReducedImage decode_jpeg_reduced(std::span<const std::uint8_t> bytes, std::uint32_t min_width,
                                 std::uint32_t min_height) {
  const JpegSource source = open_jpeg(bytes);
  // The smallest DCT scaling that still leaves the asked-for size; none fits means full size.
  tjscalingfactor chosen{1, 1};
  for (const int denom : {8, 4, 2}) {
    const tjscalingfactor factor{1, denom};
    if (static_cast<std::uint32_t>(TJSCALED(source.width, factor)) >= min_width &&
        static_cast<std::uint32_t>(TJSCALED(source.height, factor)) >= min_height) {
      chosen = factor;
      break;
    }
  }
  return {decompress(source, bytes, chosen), static_cast<std::uint32_t>(chosen.denom)};
}

}  // namespace tw
