#include "imaging/formats/ico_decoder.hpp"

#include "base/error.hpp"
#include "imaging/formats/bmp_decoder.hpp"
#include "imaging/formats/png_decoder.hpp"

namespace tw {

DecodedImage decode_ico(std::span<const std::uint8_t> data, const IcoEntry& entry) {
  if (entry.offset > data.size() || entry.size > data.size() - entry.offset)
    throw Error("icon image lies past the end of the file");
  const auto image = data.subspan(static_cast<std::size_t>(entry.offset), entry.size);
  return entry.kind == IcoImageKind::Png ? decode_png(image) : decode_icon_bitmap(image);
}

}  // namespace tw
