#pragma once

#include <cstdint>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

struct QoiHeader {
  Dimensions dimensions;
  std::uint8_t channels = 0;    // 3 or 4
  std::uint8_t colorspace = 0;  // 0 sRGB with linear alpha, 1 all linear
};

// The 14-byte header, refused by the same rules qoi_decode applies, so a file the probe accepts
// is one the decoder will try.
QoiHeader read_qoi_header(const InputFile& file);

}  // namespace tw
