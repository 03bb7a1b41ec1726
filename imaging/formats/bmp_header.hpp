#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/formats/bit_mask.hpp"
#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

inline constexpr std::uint64_t kBmpFileHeaderBytes = 14;
// The largest information header and the masks that may follow one; enough to parse any.
inline constexpr std::size_t kBmpInfoMaxBytes = 124 + 16;

// Compression methods that can be read.
inline constexpr std::uint32_t kBmpRgb = 0;
inline constexpr std::uint32_t kBmpRle8 = 1;
inline constexpr std::uint32_t kBmpRle4 = 2;
inline constexpr std::uint32_t kBmpBitfields = 3;
inline constexpr std::uint32_t kBmpAlphaBitfields = 6;

// A BMP information header (the DIB header), with the bit-field masks that may follow it.
struct BmpInfo {
  std::uint32_t header_size = 0;  // 12 (OS/2 core), 40, 52, 56, 64 (OS/2 2), 108, 124
  Dimensions dimensions;          // height as |height|
  bool top_down = false;          // a negative stored height
  std::uint16_t bit_count = 0;    // 1, 2, 4, 8, 16, 24 or 32
  std::uint32_t compression = kBmpRgb;
  // Red, green, blue and alpha of 16- and 32-bit pixels: the masks stored for bit-field
  // compression, else 5-5-5 or 8-8-8 without alpha.
  std::array<BitMask, 4> channels;
  std::uint32_t palette_size = 0;    // entries, at 8 bits and fewer
  unsigned palette_entry_bytes = 4;  // 3 in the core form
  std::uint64_t size = 0;            // of the header and masks; the palette follows
};

// The information header at the start of `bytes`. Throws Error when it is cut short, on a header
// size, bit depth or compression that cannot be read, on a width that is not positive and on
// masks with holes or wider than the pixel.
BmpInfo parse_bmp_info(std::span<const std::uint8_t> bytes);

struct BmpHeader {
  std::uint32_t pixel_offset = 0;  // from the file header, inside the file
  BmpInfo info;
  Dimensions dimensions;  // the same as info.dimensions
};

BmpHeader read_bmp_header(const InputFile& file);

}  // namespace tw
