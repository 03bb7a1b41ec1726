#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"
#include "imaging/formats/bmp_header.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A whole BMP file. Palettes and masks without alpha give Rgb8; an alpha mask gives Rgba8.
DecodedImage decode_bmp(const InputFile& file);

// The bitmap of an icon entry: a device-independent bitmap without the file header, whose
// height counts the colour rows and the rows of the 1-bit transparency mask after them. `info`
// is its header as select_ico_entry read it from the start of `dib` (uncompressed or bit fields).
// Always Rgba8.
DecodedImage decode_icon_bitmap(const BmpInfo& info, std::span<const std::uint8_t> dib);

}  // namespace tw
