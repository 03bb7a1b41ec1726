#pragma once

#include "imaging/decoded_image.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A Radiance RGBE file with flat, old-style run-length or adaptive run-length scanlines, in any
// of the eight scan orders; Rgb32F.
DecodedImage decode_hdr(const InputFile& file);

}  // namespace tw
