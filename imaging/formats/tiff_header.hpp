#pragma once

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// Image width and length of the first directory, through libtiff reading only that directory.
Dimensions read_tiff_dimensions(const InputFile& file);

}  // namespace tw
