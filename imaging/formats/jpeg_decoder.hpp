#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes);

// Decodes at the smallest of the DCT scales 1/8, 1/4 and 1/2 that still gives at least
// `min_width` x `min_height` pixels (the size as stored), else at full size through
// decode_jpeg. A picture too large to decode at full size is refused at every scale, so the
// outcome never depends on which size was asked for.
ReducedImage decode_jpeg_reduced(std::span<const std::uint8_t> bytes, std::uint32_t min_width,
                                 std::uint32_t min_height);

}  // namespace tw
