#pragma once

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The size of the first part's data window (the pixels the file stores), read through
// OpenEXR's header parser; the display window plays no part.
Dimensions read_openexr_dimensions(const InputFile& file);

}  // namespace tw
