#pragma once

#include <cstdint>
#include <span>

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// Reads the first directory through the file's own reads (see tiff_handlers.hpp).
DecodedImage decode_tiff(const InputFile& file);

}  // namespace tw
