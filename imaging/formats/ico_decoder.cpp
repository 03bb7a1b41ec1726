/*
 * Loads the chosen entry's bytes whole and passes them to the PNG or icon bitmap decoder.
 * Selection has already checked them against the file's length, which bounds the allocation.
 */
#include "imaging/formats/ico_decoder.hpp"

#include <cstdint>
#include <vector>

#include "imaging/formats/bmp_decoder.hpp"
#include "imaging/formats/ico_header.hpp"
#include "imaging/formats/png_decoder.hpp"

namespace tw {

DecodedImage decode_ico(const InputFile& file) {
  const IcoEntry entry = select_ico_entry(file);
  std::vector<std::uint8_t> image(entry.size);
  file.read_exact_at(entry.offset, image);
  return entry.kind == IcoImageKind::Png ? decode_png(image)
                                         : decode_icon_bitmap(entry.bitmap, image);
}

}  // namespace tw
