#include "imaging/formats/tga_header.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "imaging/byte_order.hpp"

namespace tw {

TgaHeader read_tga_header(const InputFile& file) {
  std::uint8_t h[kTgaHeaderBytes];
  file.read_exact_at(0, h);
  TgaHeader header;
  header.id_length = h[0];
  header.color_map_type = h[1];
  header.image_type = h[2];
  header.color_map_first = load_le16(h + 3);
  header.color_map_length = load_le16(h + 5);
  header.color_map_entry_bits = h[7];
  header.dimensions = {load_le16(h + 12), load_le16(h + 14)};
  header.pixel_depth = h[16];
  header.descriptor = h[17];
  if (header.color_map_type > 1) throw Error("TGA header has a bad colour-map type");
  switch (header.image_type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
      break;
    default:
      throw Error(fmt::format("unsupported TGA image type {}", header.image_type));
  }
  switch (header.pixel_depth) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
      break;
    default:
      throw Error(fmt::format("unsupported TGA pixel depth {}", header.pixel_depth));
  }
  return header;
}

}  // namespace tw
