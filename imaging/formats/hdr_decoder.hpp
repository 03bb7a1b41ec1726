#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

// A Radiance RGBE file with flat, old-style run-length or adaptive run-length scanlines, in any
// of the eight scan orders; Rgb32F.
DecodedImage decode_hdr(std::span<const std::uint8_t> data);

}  // namespace tw
