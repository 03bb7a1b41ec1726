#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A TGA file: colour-mapped (Rgb8, or Rgba8 when the map has alpha), true-colour (Rgb8, or
// Rgba8 when the header declares alpha bits) or grey (L8, La8 at 16 bits), plain or
// run-length encoded, in any of the four pixel orders.
DecodedImage decode_tga(const InputFile& file);

}  // namespace tw
