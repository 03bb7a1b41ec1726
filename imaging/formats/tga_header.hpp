#pragma once

#include <cstdint>

#include "imaging/image_dimensions.hpp"
#include "imaging/input_file.hpp"

namespace tw {

inline constexpr std::uint64_t kTgaHeaderBytes = 18;

struct TgaHeader {
  Dimensions dimensions;
  std::uint8_t id_length = 0;
  std::uint8_t color_map_type = 0;  // 0 none, 1 present
  std::uint8_t image_type = 0;      // 1-3 raw, 9-11 run-length: colour-mapped, true-colour, grey
  std::uint16_t color_map_first = 0;
  std::uint16_t color_map_length = 0;
  std::uint8_t color_map_entry_bits = 0;
  std::uint8_t pixel_depth = 0;  // 8, 15, 16, 24 or 32
  std::uint8_t descriptor = 0;
  bool top_down() const { return (descriptor & 0x20) != 0; }
  bool right_to_left() const { return (descriptor & 0x10) != 0; }
  std::uint8_t alpha_bits() const { return descriptor & 0x0F; }
  // Where the colour map starts, right after the image ID.
  std::uint64_t color_map_offset() const { return kTgaHeaderBytes + id_length; }
};

// TGA has no signature, so the header's own fields are what tells a TGA file from anything else
// carrying the extension: an unknown image type, colour-map type or pixel depth is refused.
TgaHeader read_tga_header(const InputFile& file);

}  // namespace tw
