#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// The first picture of a PNM file: P1/P4 bitmaps (L8, a set bit being black), P2/P5 grey,
// P3/P6 RGB, and P7 with the tuple types BLACKANDWHITE, GRAYSCALE, GRAYSCALE_ALPHA, RGB and
// RGB_ALPHA. A maximum value above 255 gives the 16-bit layouts; samples are scaled to the
// layout's full range.
DecodedImage decode_pnm(const InputFile& file);

}  // namespace tw
