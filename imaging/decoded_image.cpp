/*
 * Turns a pixel layout into sample and channel sizes, and uses them to bound a picture before its
 * buffer exists. Both allocation functions run the size check first, so a refused picture throws
 * with nothing allocated; they differ only in whether the new bytes are zeroed.
 */
#include "imaging/decoded_image.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.hpp"

namespace tw {

std::size_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16:
      return 1;
    case PixelLayout::La8:
    case PixelLayout::La16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  // Reached only by a value outside the enumerators; a non-zero result keeps the divisions by
  // bytes_per_pixel defined.
  return 4;
}

std::size_t bytes_per_sample(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return 1;
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4;
  }
  return 1;
}

bool has_alpha(PixelLayout layout) {
  // Alpha is the second or fourth channel, so an even count means alpha; a new layout with an even
  // count and no alpha would break this.
  return channel_count(layout) % 2 == 0;
}

void check_decoded_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                        std::uint64_t working) {
  // width x height always fits in 64 bits; multiplying by the pixel size might not, so divide
  // the limit instead (exact for integers: p * b > m  <=>  p > m / b). Once the picture is
  // within the limit, picture plus working bytes cannot overflow.
  const std::uint64_t pixel_count = std::uint64_t{width} * height;
  // The order matters: the subtraction would wrap if the picture alone passed the limit. Rgba8 at
  // 16384x8192 is exactly 536,870,912 bytes, so it passes only with no working bytes.
  if (pixel_count > kMaxDecodedBytes / bytes_per_pixel(layout) ||
      working > kMaxDecodedBytes - pixel_count * bytes_per_pixel(layout))
    throw Error(fmt::format("decoded image too large: {}x{} needs more than {} bytes", width,
                            height, kMaxDecodedBytes));
  // Bites only when a row is under 256 bytes, such as Rgba8 narrower than 64 pixels; the minimum
  // also keeps the divisor above zero for zero width.
  if (height >
      kMaxDecodedBytes / std::max(std::uint64_t{width} * bytes_per_pixel(layout), kMinRowCost))
    throw Error(
        fmt::format("decoded image has too many rows: {}x{} counts each row as at least "
                    "{} bytes, more than {} in all",
                    width, height, kMinRowCost, kMaxDecodedBytes));
}

DecodedImage allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  check_decoded_size(width, height, layout);
  DecodedImage image{width, height, layout, {}};
  image.pixels.resize(std::size_t{width} * height * bytes_per_pixel(layout), 0);
  return image;
}

DecodedImage allocate_image_for_overwrite(std::uint32_t width, std::uint32_t height,
                                          PixelLayout layout) {
  // Counts no working bytes; a decoder holding a row buffer has to pass its size to
  // check_decoded_size itself.
  check_decoded_size(width, height, layout);
  DecodedImage image{width, height, layout, {}};
  image.pixels.resize(std::size_t{width} * height * bytes_per_pixel(layout));
  return image;
}

}  // namespace tw
