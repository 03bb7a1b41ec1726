#include "imaging/formats/jpeg_decoder.hpp"

#include <turbojpeg.h>

#include <climits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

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

// TurboJPEG hands out CMYK as Adobe applications store it, inverted: 255 means no ink.
void cmyk_to_rgb(const std::vector<std::uint8_t>& cmyk, std::uint8_t* rgb) {
  for (std::size_t i = 0, o = 0; i < cmyk.size(); i += 4, o += 3) {
    const unsigned k = cmyk[i + 3];
    rgb[o] = static_cast<std::uint8_t>((cmyk[i] * k + 127) / 255);
    rgb[o + 1] = static_cast<std::uint8_t>((cmyk[i + 1] * k + 127) / 255);
    rgb[o + 2] = static_cast<std::uint8_t>((cmyk[i + 2] * k + 127) / 255);
  }
}

}  // namespace

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > ULONG_MAX) throw Error("JPEG data too large");
  TjHandle handle(tjInitDecompress());
  if (!handle) fail(nullptr);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  check(tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace),
        handle.get());
  if (width <= 0 || height <= 0) throw Error("JPEG has no pixels");
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);

  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    check_decoded_size(w, h, PixelLayout::Rgba8);  // the intermediate CMYK buffer
    std::vector<std::uint8_t> cmyk(std::size_t{w} * h * 4);
    check(tjDecompress2(handle.get(), bytes.data(), bytes.size(), cmyk.data(), width, 0, height,
                        TJPF_CMYK, 0),
          handle.get());
    DecodedImage image = allocate_image(w, h, PixelLayout::Rgb8);
    cmyk_to_rgb(cmyk, image.pixels.data());
    return image;
  }

  const bool grey = colorspace == TJCS_GRAY;
  DecodedImage image = allocate_image(w, h, grey ? PixelLayout::L8 : PixelLayout::Rgb8);
  check(tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0,
                      height, grey ? TJPF_GRAY : TJPF_RGB, 0),
        handle.get());
  return image;
}

DecodedImage decode_jpeg_reduced(std::span<const std::uint8_t> bytes, std::uint32_t min_width,
                                 std::uint32_t min_height) {
  if (bytes.size() > ULONG_MAX) throw Error("JPEG data too large");
  TjHandle handle(tjInitDecompress());
  if (!handle) fail(nullptr);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  check(tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace),
        handle.get());
  if (width <= 0 || height <= 0) throw Error("JPEG has no pixels");
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const bool grey = colorspace == TJCS_GRAY;
  // The largest buffer the full-size decode would allocate.
  check_decoded_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                     cmyk   ? PixelLayout::Rgba8
                     : grey ? PixelLayout::L8
                            : PixelLayout::Rgb8);

  std::optional<tjscalingfactor> chosen;
  for (const int denom : {8, 4, 2}) {
    const tjscalingfactor factor{1, denom};
    if (static_cast<std::uint32_t>(TJSCALED(width, factor)) >= min_width &&
        static_cast<std::uint32_t>(TJSCALED(height, factor)) >= min_height) {
      chosen = factor;
      break;
    }
  }
  if (!chosen) return decode_jpeg(bytes);
  const tjscalingfactor factor = *chosen;
  const int scaled_width = TJSCALED(width, factor);
  const int scaled_height = TJSCALED(height, factor);
  const auto w = static_cast<std::uint32_t>(scaled_width);
  const auto h = static_cast<std::uint32_t>(scaled_height);

  if (cmyk) {
    std::vector<std::uint8_t> inks(std::size_t{w} * h * 4);
    check(tjDecompress2(handle.get(), bytes.data(), bytes.size(), inks.data(), scaled_width, 0,
                        scaled_height, TJPF_CMYK, 0),
          handle.get());
    DecodedImage image = allocate_image(w, h, PixelLayout::Rgb8);
    cmyk_to_rgb(inks, image.pixels.data());
    return image;
  }
  DecodedImage image = allocate_image(w, h, grey ? PixelLayout::L8 : PixelLayout::Rgb8);
  check(tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), scaled_width,
                      0, scaled_height, grey ? TJPF_GRAY : TJPF_RGB, 0),
        handle.get());
  return image;
}

}  // namespace tw
