/*
 * Parses the fixed TGA header and refuses field combinations the decoder does not handle. The
 * fields are copied out first, then checked from the image and colour-map types down to the depth
 * each kind allows. Zero dimensions pass here, so a caller that needs pixels must test for them.
 */
#include "imaging/formats/tga_header.hpp"

#include <fmt/format.h>

#include <string>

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
  // Clearing bit 3 folds the run-length types onto the plain ones: 10 becomes 2, while 17 stays 17
  // and is refused.
  const unsigned kind = header.image_type & ~8u;
  if (header.color_map_type > 1 || (kind != 1 && kind != 2 && kind != 3) || header.image_type > 11)
    throw Error(fmt::format("unsupported image type {} with colour map type {}", header.image_type,
                            header.color_map_type));
  const unsigned map_bits = header.color_map_entry_bits;
  // Checked for every kind of image, because the decoder reads a map that is present even if the
  // pixels do not use it.
  if (header.color_map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 &&
      map_bits != 32)
    throw Error(fmt::format("unsupported colour map entry size {}", map_bits));
  const unsigned depth = header.pixel_depth;
  if (kind == 1) {
    if (header.color_map_type != 1) throw Error("colour-mapped image without a colour map");
    if (depth != 8 && depth != 16) throw Error(fmt::format("unsupported index size {}", depth));
  } else if (kind == 2) {
    if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
      throw Error(fmt::format("unsupported pixel depth {}", depth));
  } else if (depth != 8 && depth != 16) {
    throw Error(fmt::format("unsupported grey depth {}", depth));
  }
  return header;
}

}  // namespace tw
