#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

// Decodes the first picture of an AVIF file into 8-bit RGB, or RGBA when it has an alpha plane,
// through libavif. The picture, with the planes the codec holds beside it, passes the size
// guard before either exists. Only a plan's own AVIF results are read back this way: AVIF files
// that arrive from outside have no decoder (is_decodable).
DecodedImage decode_avif(std::span<const std::uint8_t> bytes);

}  // namespace tw
