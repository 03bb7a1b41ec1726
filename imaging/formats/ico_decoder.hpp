#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The image of the entry select_ico_entry picks, so that decoding and probing agree: an
// embedded PNG in the layout it holds, or a bitmap as Rgba8 with its mask giving transparency.
DecodedImage decode_ico(const InputFile& file);

}  // namespace tw
