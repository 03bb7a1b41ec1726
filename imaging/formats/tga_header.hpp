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
  std::uint8_t pixel_depth = 0;  // index: 8 or 16; true-colour: 15, 16, 24 or 32; grey: 8 or 16
  std::uint8_t descriptor = 0;
  unsigned kind() const { return image_type & ~8u; }  // 1 colour-mapped, 2 true-colour, 3 grey
  bool run_length() const { return (image_type & 8) != 0; }
  bool top_down() const { return (descriptor & 0x20) != 0; }
  bool right_to_left() const { return (descriptor & 0x10) != 0; }
  std::uint8_t alpha_bits() const { return descriptor & 0x0F; }
  // Where the colour map starts, right after the image ID.
  std::uint64_t color_map_offset() const { return kTgaHeaderBytes + id_length; }
  // Bytes per colour-map entry; the map is there only with colour-map type 1.
  unsigned color_map_entry_bytes() const { return (color_map_entry_bits + 7u) / 8; }
};

// TGA has no signature, so the header's own fields are what tells a TGA file from anything else
// carrying the extension: an unknown image type or colour-map type, a colour-map entry size or a
// pixel depth the image type does not allow, and a colour-mapped image without a map are
// refused.
TgaHeader read_tga_header(const InputFile& file);

}  // namespace tw
