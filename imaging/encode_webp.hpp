#pragma once

#include <cstdint>
#include <vector>

#include "imaging/encode_samples.hpp"

namespace tw {

// Lossy WebP from libwebp's default configuration with only lossless off, the quality and
// alpha compression on. Pictures over 16383 pixels on a side are refused by libwebp.
std::vector<std::uint8_t> encode_webp(const Rgb8Pixels& pixels, std::uint8_t quality);

}  // namespace tw
