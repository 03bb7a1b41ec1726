#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

// An icon or cursor file: the entry the probe reports, decoded from its embedded PNG (layout
// as the PNG holds it) or from its bitmap (Rgba8, the mask giving transparency).
DecodedImage decode_ico(std::span<const std::uint8_t> data);

}  // namespace tw
