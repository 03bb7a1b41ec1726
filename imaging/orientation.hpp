#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

// Orientations 5 to 8 turn the picture a quarter, so width and height trade places.
bool swaps_dimensions(std::uint16_t orientation);

// Writes into `dst` the `width` x `height` picture of `src` (pixels of `pixel_size` bytes, rows
// packed) turned upright for an EXIF orientation value. Values outside 2..8 copy it as it is.
// `dst` must hold as many bytes as `src` and must not overlap it.
void orient_pixels(std::span<const std::uint8_t> src, std::uint32_t width, std::uint32_t height,
                   std::size_t pixel_size, std::uint16_t orientation, std::span<std::uint8_t> dst);

// The picture turned upright; the layout is kept. Orientations outside 2..8 return `image`
// itself without copying.
DecodedImage apply_orientation(DecodedImage image, std::uint16_t orientation);

}  // namespace tw
