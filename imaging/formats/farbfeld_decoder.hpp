#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

// A Farbfeld file, always Rgba16.
DecodedImage decode_farbfeld(std::span<const std::uint8_t> data);

}  // namespace tw
