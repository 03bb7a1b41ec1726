#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The first surface (top mipmap level) of a DDS file, uncompressed with bit masks or
// block-compressed BC1, BC2 or BC3; always Rgba8.
DecodedImage decode_dds(const InputFile& file);

}  // namespace tw
