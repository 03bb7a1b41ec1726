#pragma once

#include <cstdint>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

// A Radiance picture is stored as scanlines along one axis. The usual resolution line
// "-Y h +X w" stores h rows of w pixels, top row first, each left to right. The other seven
// orientations are legal; in the four that name X first ("+X w -Y h" and the like), each stored
// scanline is a column. The decoder turns every orientation into the usual one, so
// `dimensions` is the picture's size along X (width) and Y (height), whatever the order.
struct HdrHeader {
  Dimensions dimensions;
  bool x_first = false;               // scanlines run along Y (each one is a column)
  bool x_reversed = false;            // "-X": pixels run right to left
  bool y_upward = false;              // "+Y": bottom first
  std::uint32_t scanline_count = 0;   // the first number of the resolution line
  std::uint32_t scanline_length = 0;  // the second number
  std::uint64_t data_offset = 0;      // first byte after the resolution line
};

// Header lines up to the blank line, then the resolution line. Throws Error on a FORMAT other
// than 32-bit_rle_rgbe and on a resolution line that is not one of the eight orientations with
// sizes from 1 to 2^31 - 1.
HdrHeader read_hdr_header(const InputFile& file);

}  // namespace tw
