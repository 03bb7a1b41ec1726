#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A Farbfeld file, always Rgba16.
DecodedImage decode_farbfeld(const InputFile& file);

}  // namespace tw
