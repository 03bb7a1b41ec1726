#pragma once

#include <cstdint>
#include <span>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

inline constexpr std::uint64_t kBmpFileHeaderBytes = 14;

// The fields of a BMP information header (the DIB header) that size and lay out the pixels.
struct BmpInfo {
  std::uint32_t header_size = 0;  // 12 (OS/2 core), 16 or 64 (OS/2 2), 40, 52, 56, 108, 124
  Dimensions dimensions;          // height as |height|
  bool top_down = false;          // a negative stored height
  std::uint16_t planes = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;  // 0 when the header is too short to hold it
};

// The information header at the start of `bytes` (at least 40 bytes, or 12 for the core form;
// fewer when `bytes` is all there is). Throws Error on an unknown header size or a width that is
// not positive.
BmpInfo parse_bmp_info(std::span<const std::uint8_t> bytes);

struct BmpHeader {
  std::uint32_t pixel_offset = 0;  // from the file header
  BmpInfo info;
  Dimensions dimensions;  // the same as info.dimensions
};

BmpHeader read_bmp_header(const InputFile& file);

}  // namespace tw
