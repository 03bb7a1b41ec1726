#pragma once

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The logical screen size: the decoder composites the first frame onto that screen, so this
// is the size of the decoded picture whatever the frame's own size.
Dimensions read_gif_dimensions(const InputFile& file);

}  // namespace tw
