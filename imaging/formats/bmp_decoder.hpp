#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A whole BMP file. Palettes and masks without alpha give Rgb8; an alpha mask gives Rgba8.
DecodedImage decode_bmp(const InputFile& file);

// The bitmap of an icon entry: a device-independent bitmap without the file header, whose
// height counts the colour rows and the rows of the 1-bit transparency mask after them.
// Always Rgba8.
DecodedImage decode_icon_bitmap(std::span<const std::uint8_t> dib);

}  // namespace tw
