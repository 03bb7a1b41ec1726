#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"
#include "imaging/formats/ico_header.hpp"

namespace tw {

// The image of `entry` (the one select_ico_entry picks, so that decoding and probing agree) in
// the icon file `data`: an embedded PNG in the layout it holds, or a bitmap as Rgba8 with its
// mask giving transparency.
DecodedImage decode_ico(std::span<const std::uint8_t> data, const IcoEntry& entry);

}  // namespace tw
