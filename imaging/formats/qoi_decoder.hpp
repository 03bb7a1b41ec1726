/*
 * Declares the decoder that turns an in-memory QOI file into a DecodedImage.
 */
#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"

namespace tw {

DecodedImage decode_qoi(std::span<const std::uint8_t> bytes);

}  // namespace tw
